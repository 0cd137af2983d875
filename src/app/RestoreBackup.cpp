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
#include "db/Error.h"
#include "db/FileLock.h"
#include "db/RealFile.h"
#include "db/postgres/ServerBackup.h"
#include "db/postgres/ServerName.h"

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

}  // namespace

Restored RestoreBackup(const std::string& backup) {
    const auto named = FileOfBackup(backup);
    if (!named) {
        throw RestoreError("'" + backup +
                           "' is not a backup name: a backup is named after its file, with a "
                           "full stop and three digits (target.mdb.001)");
    }
    const std::string prefix = "Cannot restore " + *named + " from " + backup + ": ";
    // Put in a file's place, a dump would only stand where the file was.
    if (IsServerDump(backup)) {
        throw RestoreError(backup +
                           " is a backup of a server database, not of a file: name the database "
                           "to restore it into with --target (kelvane-import --restore " +
                           backup + " --target postgresql://HOST/DATABASE).");
    }
    Restored done;
    std::optional<db::FileLock> lock;
    try {
        db::OpenFile check(backup);  // a regular file, readable
        // A link in the file's place is followed: the real file is restored.
        done.file = NameTaken(*named) ? db::RealPath(*named) : *named;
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

Restored RestoreServerBackup(const std::string& backup, const std::string& server) {
    const std::string shown = ShownName(server);
    Restored done;
    try {
        done.file = db::postgres::ServerName::Parse(server).describe();
        if (NameTaken(backup) && !IsServerDump(backup)) {
            throw RestoreError("Cannot restore " + done.file + " from " + backup +
                               ": it is not a backup of a server database (a file's backup is "
                               "restored without --target).");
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

std::string LeftoverLogAdvice(const db::Error& error, const std::string& file) {
    if (error.code() != db::kLeftoverLogDoesNotFit) return "";
    return " If the file was put back from a backup, the log belongs to the file it replaced: "
           "put the backup back with \"kelvane-import --restore " +
           file +
           ".NNN\" (NNN the backup's number), which keeps the file as it is now as the next "
           "backup and removes the leftover log.";
}

}  // namespace kelvane
