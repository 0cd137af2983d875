#include "RestoreBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "BackupCopy.h"
#include "BackupName.h"
#include "PasswordSetting.h"
#include "ServerDatabase.h"
#include "db/DBEngine.h"
#include "db/Error.h"
#include "db/files/FileLock.h"
#include "db/files/RealFile.h"
#include "db/postgres/ServerBackup.h"
#include "db/postgres/ServerName.h"
#include "import/VisibleText.h"

namespace kelvane {

namespace {

bool NameTaken(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The file a backup name belongs to: the name without its full stop and three digits.
std::optional<std::string> FileOfBackup(const std::string& backup) {
    const size_t n = backup.size();
    if (n < 5 || backup[n - 4] != '.') return std::nullopt;
    for (size_t i = n - 3; i < n; ++i)
        if (backup[i] < '0' || backup[i] > '9') return std::nullopt;
    if (backup[n - 5] == '/') return std::nullopt;
    return backup.substr(0, n - 4);
}

// Whether `path` is a dump of a server database: pg_dump's own format begins with "PGDMP".
// Only a regular file is read, so that a pipe of that name cannot block the restore.
bool IsServerDump(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char magic[5] = {};
    const bool dump = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::read(fd, magic, sizeof magic) == static_cast<ssize_t>(sizeof magic) &&
                      std::string_view(magic, sizeof magic) == "PGDMP";
    ::close(fd);
    return dump;
}

// Whether two names are one file: by identity where both exist (a link, a second name),
// otherwise by their text.
bool SameFile(const std::string& a, const std::string& b) {
    if (NameTaken(a) && NameTaken(b)) {
        try {
            return db::IdOf(a) == db::IdOf(b);
        } catch (const db::Error&) {
        }
    }
    return a == b;
}

// The last part of a path.
std::string FileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The stem a numbered backup's name gives (NAME of NAME.NNN), or nullopt.
std::optional<std::string> StemOfNumbered(const std::string& backup) {
    auto named = FileOfBackup(backup);
    if (!named) return std::nullopt;
    return FileName(*named);
}

const char* const kForceAdvice =
    " Nothing was changed. Give --force as well to put it in place all the same.";

}  // namespace

Restored RestoreBackup(const std::string& backup, const std::string& file, bool force) {
    const auto named = FileOfBackup(backup);
    if (!named && file.empty()) {
        throw RestoreError("Cannot restore from " + backup +
                           ": it is not a backup name: a backup is named after its file, with a "
                           "full stop and three digits (target.mdb.001). To put another file in "
                           "a file's place, name that file with --target FILE and give --force.");
    }
    const std::string into = file.empty() ? *named : file;
    const std::string prefix = "Cannot restore " + into + " from " + backup + ": ";
    // Put in a file's place, a dump would only stand where the file was.
    if (IsServerDump(backup)) {
        throw RestoreError(prefix +
                           "it is a backup of a server database, not of a file: name "
                           "the database to restore it into with --target "
                           "(kelvane-import --restore " +
                           backup + " --target postgresql://HOST/DATABASE).");
    }
    Restored done;
    std::optional<db::FileLock> lock;
    try {
        db::OpenFile check(backup);  // a regular file, readable
        // A backup names the file it was made of; put in the place of another, it would look
        // like that file's own history.
        if (!force && !named) {
            throw RestoreError(prefix + backup + " is not named as a backup of " + into + " (" +
                               into + ".NNN), so it may be another file's." + kForceAdvice);
        }
        if (!force && !SameFile(*named, into)) {
            throw RestoreError(prefix + "it is a backup of " + *named + ", not of " + into +
                               " (its name says so)." + kForceAdvice);
        }
        // Checked whole before anything is replaced: a backup cut short, or one that is no
        // database or does not open with the password setting, would leave nothing to go back
        // to.
        try {
            db::DBEngine().VerifyFile(backup, ";PWD=" + DatabasePassword());
        } catch (const db::Error& e) {
            throw RestoreError(prefix +
                               "the backup is not a whole database that opens with the "
                               "password setting: " +
                               e.what() + ". Nothing was changed.");
        } catch (const SettingError& e) {
            throw RestoreError(prefix + e.what());
        }
        // A link in the file's place is followed: the real file is restored.
        done.file = NameTaken(into) ? db::RealPath(into) : into;
        if (NameTaken(done.file)) {
            lock.emplace(done.file);
            if (db::HeldByAnotherProcess(done.file)) {
                throw RestoreError(prefix +
                                   "the file is in use by another program. Close "
                                   "every program that uses it and try again.");
            }
        }
    } catch (const db::Error& e) {
        throw RestoreError(prefix + e.what());
    }
    try {
        if (lock) {
            const auto keep = NextBackupName(done.file, NameTaken);
            if (!keep) {
                throw RestoreError(prefix +
                                   "the file as it is now cannot be backed up first: every "
                                   "backup name from .000 to .999 is taken. Move older backups "
                                   "away and try again.");
            }
            CopyWhole(done.file, *keep, false,
                      prefix + "the file as it is now cannot be backed up first: ");
            done.keptAs = *keep;
        }
        // The logs go before the file is replaced: the restored file must never meet them.
        for (const char* ending : {"-wal", "-shm", "-journal"}) {
            const std::string log = done.file + ending;
            if (!NameTaken(log)) continue;
            if (::unlink(log.c_str()) != 0)
                throw RestoreError(prefix + "its log " + log +
                                   " cannot be removed: " + std::strerror(errno));
            done.removedLog += (done.removedLog.empty() ? "" : ", ") + log;
        }
        CopyWhole(backup, done.file, true, prefix);
    } catch (const BackupError& e) {
        throw RestoreError(e.what());
    }
    return done;
}

Restored RestoreServerBackup(const std::string& backup, const std::string& server, bool force) {
    const std::string shown = ShownName(server);
    Restored done;
    try {
        const auto name = db::postgres::ServerName::Parse(server);
        done.file = name.describe();
        const std::string prefix = "Cannot restore " + done.file + " from " + backup + ": ";
        if (NameTaken(backup) && !IsServerDump(backup)) {
            throw RestoreError(prefix +
                               "it is not a backup of a server database (a file's backup is "
                               "restored without --target, or with --target FILE).");
        }
        if (NameTaken(backup) && !force) {
            // A dump names the database it was made of, and its name (HOST-PORT-DATABASE.NNN)
            // the server; either one that is not this database's is another database's backup.
            const std::string from = db::postgres::DumpedDatabase(server, backup);
            if (from != name.database()) {
                throw RestoreError(prefix + "it is a backup of database '" + VisibleText(from) +
                                   "', not of this one." + kForceAdvice);
            }
            const auto stem = StemOfNumbered(backup);
            if (stem && *stem != name.fileStem()) {
                throw RestoreError(prefix + "by its name it is a backup of " + *stem + ", not of " +
                                   name.fileStem() + " (" + done.file + ")." + kForceAdvice);
            }
        }
        done.keptAs = db::postgres::RestoreServerDatabase(server, DatabasePassword(), backup,
                                                          db::postgres::ServerBackupFolder());
    } catch (const db::Error& e) {
        throw RestoreError(e.what());
    } catch (const SettingError& e) {
        throw RestoreError("Cannot restore " + shown + " from " + backup + ": " + e.what());
    }
    return done;
}

std::string RestoreUnderWayMessage(const std::string& server) {
    return "Cannot open the target database: " + ShownName(server) +
           " is being restored from a backup (kelvane-import --restore). Try again when the "
           "restore has finished; nothing was changed.";
}

std::string LeftoverLogAdvice(const db::Error& error, const std::string& file) {
    if (error.code() != db::kLeftoverLogDoesNotFit) return "";
    return " If the file was put back from a backup, the log belongs to the file it replaced: "
           "put the backup back with \"kelvane-import --restore " +
           file +
           ".NNN\" (NNN the backup's number), which keeps the file as it is now as the next "
           "backup and removes the leftover log.";
}

}  // namespace kelvane
