#include "FindFileButtons.h"

#include <exception>
#include <optional>

#include "ImpFilePath.h"
#include "OpenDB.h"
#include "PickLists.h"

namespace kelvane {

namespace {

FileDialogSettings DialogSettings(const char* initDir) {
    FileDialogSettings s;
    s.cancelError = true;
    s.fileName = "*.MDB";
    s.filter = "DB Files (*.MDB)|*.MDB";
    s.initDir = initDir;
    s.flags = 0x1004;
    s.dialogTitle = "Find Database";
    return s;
}

// The operator's choice; a cancel, or a dialog that fails, gives none and no message.
std::optional<FileChoice> Choose(FileDialog& dialog, const FileDialogSettings& settings) {
    try {
        return dialog.showOpen(settings);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

FileDialogSettings SourceDialogSettings() { return DialogSettings("c:\\complain\\import\\"); }

FileDialogSettings TargetDialogSettings() { return DialogSettings("c:\\complain\\data\\"); }

void cmdFindSourceDBFile_Click(KelvaneState& state, WindowControls& controls, FileDialog& dialog) {
    const auto choice = Choose(dialog, SourceDialogSettings());
    if (!choice) return;
    controls.setText(Control::impDBFileName, choice->fileName);
    state.impFilePath = ImpFilePath(choice->fileName, choice->fileTitle);
}

void cmdFindTargetFile_Click(KelvaneState& state, WindowControls& controls, FileDialog& dialog) {
    const auto choice = Choose(dialog, TargetDialogSettings());
    if (!choice) return;
    controls.setText(Control::targetDBFileName, choice->fileName);
    // Lists are filled only from databases that opened; a failed open has cleared them.
    if (!OpenDB(state, controls)) return;
    GetSourceAccounts(state, controls);
    GetTargetAccounts(state, controls);
    GetTargetUser(state, controls);
}

}  // namespace kelvane
