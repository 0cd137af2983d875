#pragma once

#include "FileDialog.h"
#include "import/KelvaneState.h"
#include "import/WindowControls.h"

namespace kelvane {

// The dialog settings of the source and the target "Find DB File" button.
FileDialogSettings SourceDialogSettings();
FileDialogSettings TargetDialogSettings();

// The two "Find DB File" buttons. A cancelled dialog changes nothing.
void cmdFindSourceDBFile_Click(KelvaneState& state, WindowControls& controls, FileDialog& dialog);
void cmdFindTargetFile_Click(KelvaneState& state, WindowControls& controls, FileDialog& dialog);

// What the buttons do with the database chosen: the source's name goes into its box and its
// folder becomes the audit log's; the target's goes into its box, and the target is backed up,
// both databases are opened and the pick lists filled.
void SourceDatabaseChosen(KelvaneState& state, WindowControls& controls, const FileChoice& choice);
void TargetDatabaseChosen(KelvaneState& state, WindowControls& controls, const FileChoice& choice);

// Return in the source or the target file box: the name typed there (a file path, relative to
// the current folder, or a server database's name) is taken as that box's button takes a
// choice from its dialog. An empty box does nothing.
void impDBFileName_Return(KelvaneState& state, WindowControls& controls);
void targetDBFileName_Return(KelvaneState& state, WindowControls& controls);

}  // namespace kelvane
