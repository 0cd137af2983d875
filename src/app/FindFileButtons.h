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

}  // namespace kelvane
