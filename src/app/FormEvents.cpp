/*
 * Handles the import window's start and end. Loading reads through a settings file in the
 * program's folder, shows a warning and marks the databases as not open; unloading does its work
 * only if gDBOpen has been set since.
 */
#include "FormEvents.h"

#include <fstream>
#include <string>
#include <system_error>

#include <QCoreApplication>
#include <QFile>

namespace kelvane {

namespace {

constexpr const char* kSettingsFile = "complain.INI";
constexpr const char* kStartWarning =
    "Please ensure that no-one is using either the source or target complaint system!";

// The folder of the running program.
std::filesystem::path ProgramFolder() {
    if (QCoreApplication::instance() != nullptr) {
        return std::filesystem::path(
            QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString());
    }
    // Without a Qt application object, the folder comes from the process's own link; if that
    // cannot be read, the empty path makes ReadINI() skip the settings.
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

}  // namespace

bool ReadINI(const std::filesystem::path& folder) {
    const auto path = folder / kSettingsFile;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    // Nothing the settings hold is used: the lines are read and dropped.
    std::string line;
    while (std::getline(file, line)) {
    }
    // The loop also ends on a read error, so success needs end of file without badbit.
    return file.eof() && !file.bad();
}

void ReadINI() {
    const std::filesystem::path folder = ProgramFolder();
    if (!folder.empty()) ReadINI(folder);
}

void Form_Load(KelvaneState& state, WindowControls& controls) {
    ReadINI();
    controls.messageBox(kStartWarning, MessageButtons::Ok, MessageIcon::Exclamation);
    state.gDBOpen = false;
}

void Form_Unload(KelvaneState& state) {
    if (!state.gDBOpen) return;
    // Both databases are closed while the locks are still held.
    if (state.dbSource) state.dbSource->Close();
    if (state.dbTarget) state.dbTarget->Close();
    state.fileLocks.clear();
    state.targetDatabaseLock.reset();
}

}  // namespace kelvane
