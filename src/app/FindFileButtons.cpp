#include "FindFileButtons.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "ImpFilePath.h"
#include "OpenDB.h"
#include "PickLists.h"
#include "db/DatabaseName.h"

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

// The name typed into a file box as the dialog would give it: a file by its full path and its
// name; a server database by its name, without the blanks around it. Nothing for a blank box.
std::optional<FileChoice> Typed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    if (db::DatabaseName::NamesServer(trimmed)) return FileChoice{trimmed, ""};
    // A file's name may begin or end with a blank: the path is taken as typed.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(text, ec).lexically_normal();
    if (ec) return FileChoice{text, std::filesystem::path(text).filename().string()};
    return FileChoice{full.string(), full.filename().string()};
}

}  // namespace

FileDialogSettings SourceDialogSettings() { return DialogSettings("c:\\complain\\import\\"); }

FileDialogSettings TargetDialogSettings() { return DialogSettings("c:\\complain\\data\\"); }

void cmdFindSourceDBFile_Click(KelvaneState& state, WindowControls& controls, FileDialog& dialog) {
    const auto choice = Choose(dialog, SourceDialogSettings());
    if (choice) SourceDatabaseChosen(state, controls, *choice);
}

void cmdFindTargetFile_Click(KelvaneState& state, WindowControls& controls, FileDialog& dialog) {
    const auto choice = Choose(dialog, TargetDialogSettings());
    if (choice) TargetDatabaseChosen(state, controls, *choice);
}

void SourceDatabaseChosen(KelvaneState& state, WindowControls& controls, const FileChoice& choice) {
    controls.setText(Control::impDBFileName, choice.fileName);
    state.impFilePath = ImpFilePath(choice.fileName, choice.fileTitle);
}

void TargetDatabaseChosen(KelvaneState& state, WindowControls& controls, const FileChoice& choice) {
    controls.setText(Control::targetDBFileName, choice.fileName);
    // The source opened is the one its box names, also when it was typed there without Return:
    // the audit log goes beside that one.
    const std::string source = controls.text(Control::impDBFileName);
    state.impFilePath = ImpFilePath(source, std::filesystem::path(source).filename().string());
    // Lists are filled only from databases that opened; a failed open has cleared them.
    if (!OpenDB(state, controls)) return;
    GetSourceAccounts(state, controls);
    GetTargetAccounts(state, controls);
    GetTargetUser(state, controls);
}

void impDBFileName_Return(KelvaneState& state, WindowControls& controls) {
    if (const auto choice = Typed(controls.text(Control::impDBFileName)))
        SourceDatabaseChosen(state, controls, *choice);
}

void targetDBFileName_Return(KelvaneState& state, WindowControls& controls) {
    if (const auto choice = Typed(controls.text(Control::targetDBFileName)))
        TargetDatabaseChosen(state, controls, *choice);
}

}  // namespace kelvane
