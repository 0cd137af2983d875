#include "OpenDB.h"

#include <sys/stat.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "BackupCopy.h"
#include "BackupName.h"
#include "JetTarget.h"
#include "PasswordSetting.h"
#include "ResolveAndLock.h"
#include "RestoreBackup.h"
#include "ServerDatabase.h"
#include "db/Error.h"
#include "db/postgres/ServerBackup.h"

namespace kelvane {

namespace {

// Any entry of that exact name counts as taken, also a directory or a dangling link.
bool NameTaken(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Closes the recordsets and databases held, source before target.
void CloseAll(KelvaneState& state) {
    for (auto* rs : {&state.rsSource, &state.rsTarget}) {
        if (!*rs) continue;
        try {
            (*rs)->Close();
        } catch (const std::exception&) {
        }
        rs->reset();
    }
    for (auto* db : {&state.dbSource, &state.dbTarget}) {
        if (!*db) continue;
        try {
            (*db)->Close();
        } catch (const std::exception&) {
        }
        db->reset();
    }
    // Only now: closing a lock's descriptor while a database is open on the file would drop
    // the engine's own locks on it.
    state.fileLocks.clear();
    state.targetDatabaseLock.reset();
    state.gDBOpen = false;
}

db::Database OpenOne(db::DBEngine& engine, const db::DatabaseName& name, const std::string& which,
                     const std::string& password) {
    try {
        return engine.OpenDatabase(name, false, false, ";PWD=" + password);
    } catch (const db::Error& e) {
        std::string text = "Cannot open the " + which + " database: " + e.what();
        const std::string shown = ShownName(name.path());
        if (text.find(shown) == std::string::npos) text += " (" + shown + ")";
        throw std::runtime_error(text + LeftoverLogAdvice(e, name.path()));
    }
}

}  // namespace

bool OpenDB(KelvaneState& state, WindowControls& controls) {
    const std::string source = controls.text(Control::impDBFileName);
    const std::string target = controls.text(Control::targetDBFileName);
    // What an earlier choice opened is closed first: a handle still open on the target keeps
    // its write-ahead log beside it, and the backup must copy the whole file.
    CloseAll(state);
    state.targetBackup.clear();
    state.targetName.reset();
    try {
        if (source.empty())
            throw std::runtime_error(
                "No database file to import from is chosen: choose the source file first.");
        if (target.empty()) throw std::runtime_error("No database file to import to is chosen.");
        // A name that cannot be used is refused before anything is backed up.
        CheckServerName(source, "source");
        // A file is taken by its real path, locked for this run, so that the backup, the
        // engine and its logs all meet the same file.
        const db::DatabaseName targetName = ResolveName(target, "target");
        if (auto refusal = JetTargetRefusal(targetName)) throw std::runtime_error(*refusal);
        state.targetName = Lock(state, targetName, "target");
        const std::string password = DatabasePassword();

        if (targetName.isServer()) {
            // Held from before the dump to the end of the run: a restore started meanwhile is
            // refused rather than dropping what the run saves, and a restore under way refuses
            // the run here, before anything is dumped or written.
            if (!state.engine) state.engine.emplace();
            try {
                state.targetDatabaseLock = state.engine->TryLockDatabase(
                    targetName, db::DatabaseUse::Run, ";PWD=" + password);
            } catch (const db::Error& e) {
                // The engine's text names the database and why it cannot be reached.
                throw std::runtime_error(e.what());
            }
            if (!state.targetDatabaseLock) throw std::runtime_error(RestoreUnderWayMessage(target));
            // A server database is backed up by a dump into the user's backup folder; a failed
            // dump throws a text naming the database and why, and stops the opening here.
            state.targetBackup = db::postgres::BackupServerDatabase(
                target, password, db::postgres::ServerBackupFolder());
        } else {
            const auto backup = NextBackupName(targetName.path(), NameTaken);
            if (!backup) {
                throw std::runtime_error("Cannot make a backup copy of " + target +
                                         ": every backup name from .000 to .999 is taken. Move "
                                         "older backups away and choose the file again.");
            }
            BackupCopy(targetName, *backup, password);
            state.targetBackup = *backup;
        }

        const db::DatabaseName sourceName = ResolveAndLock(state, source, "source");
        if (!state.engine) state.engine.emplace();
        state.dbSource = OpenOne(*state.engine, sourceName, "source", password);
        state.dbTarget = OpenOne(*state.engine, targetName, "target", password);
        state.gDBOpen = true;
        return true;
    } catch (const std::exception& e) {
        CloseAll(state);
        for (Control c :
             {Control::cmboAccountSource, Control::cmboAccountTarget, Control::cmboImportUser}) {
            controls.clearList(c);
        }
        controls.messageBox(e.what(), MessageButtons::Ok, MessageIcon::Critical);
        return false;
    }
}

}  // namespace kelvane
