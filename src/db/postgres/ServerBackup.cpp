#include "ServerBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "LockWait.h"
#include "PgSession.h"
#include "ServerName.h"
#include "ServerTool.h"
#include "db/Error.h"

namespace kelvane::db::postgres {

namespace {

std::string reason(int err) { return std::generic_category().message(err); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

void makeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Error("Cannot make the backup folder " + folder + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);
}

void syncFile(const std::string& path, const std::string& what) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw Error(what + "cannot sync: " + reason(errno));
}

void syncFolder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Whether `name` is one of the temporary names dumps are written under: "STEM.tmp-XXXXXX".
bool IsPartialDumpName(std::string_view name) {
    const std::size_t at = name.rfind(".tmp-");
    return at != std::string_view::npos && at > 0 && name.size() == at + 5 + 6;
}

// Partial dumps left by a backup that was stopped (killed, a signal, a power cut) before it
// named its dump. A dump being written is locked (flock) by the process writing it, so only
// the ones whose writer is gone are removed: another desk may be backing up into the folder.
void RemovePartialDumps(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsPartialDumpName(entry->d_name)) continue;
        Fd fd(::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// The temporary file a dump is written into, created and locked for as long as it lives (the
// lock tells RemovePartialDumps it is in use), and removed unless it was given its number.
class PartialDump {
public:
    PartialDump(const std::string& stem, const std::string& what) {
        for (int tries = 0; tries < 8; ++tries) {
            path_ = stem + ".tmp-XXXXXX";
            fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
            if (fd_.get() < 0) throw Error(what + "cannot create a file: " + reason(errno));
            if (::flock(fd_.get(), LOCK_EX) != 0)
                throw Error(what + "cannot lock a file: " + reason(errno));
            // Another desk's clean-up may have taken the name between its making and its
            // lock: then make another.
            struct stat named, held;
            if (::stat(path_.c_str(), &named) == 0 && ::fstat(fd_.get(), &held) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                return;
        }
        throw Error(what + "cannot create a file that stays");
    }
    PartialDump(const PartialDump&) = delete;
    PartialDump& operator=(const PartialDump&) = delete;
    ~PartialDump() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    Fd fd_;
};

std::string dump(const ServerName& server, const std::string& password, const std::string& folder) {
    const std::string stem = folder + "/" + server.fileStem();
    const std::string what = "Cannot back up " + server.describe() + " into " + stem + ".NNN: ";
    makeFolder(folder);
    RemovePartialDumps(folder);
    const PartialDump temp(stem, what);
    RunServerTool(server, password,
                  {"pg_dump", "--format=custom", "--no-password",
                   "--lock-wait-timeout=" + LockTimeoutSetting(), "--file=" + temp.path(),
                   "--dbname=" + ConnInfo(server)},
                  what);
    syncFile(temp.path(), what);
    // The first free number; link() never replaces a name, so a number taken meanwhile by
    // another desk is passed over.
    for (int n = 1; n <= 999; ++n) {
        const std::string digits = "00" + std::to_string(n);
        const std::string candidate = stem + "." + digits.substr(digits.size() - 3);
        if (::link(temp.path().c_str(), candidate.c_str()) == 0) {
            syncFolder(folder);
            return candidate;
        }
        if (errno != EEXIST) throw Error(what + "cannot name " + candidate + ": " + reason(errno));
    }
    throw Error(what + "all 999 backup numbers are taken; move old backups away.");
}

}  // namespace

std::string ServerBackupFolder() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            throw Error("Cannot find the backup folder: neither XDG_DATA_HOME nor HOME is set.");
        base = std::string(home) + "/.local/share";
    }
    const std::string folder = base + "/kelvane/backups";
    makeFolder(folder);
    return folder;
}

std::string BackupServerDatabase(std::string_view name, const std::string& password,
                                 const std::string& folder) {
    const ServerName server = ServerName::Parse(name);
    return dump(server, password, folder);
}

std::string RestoreServerDatabase(std::string_view name, const std::string& password,
                                  const std::string& backup, const std::string& folder) {
    const ServerName server = ServerName::Parse(name);
    struct stat st;
    if (::stat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error("Cannot restore " + server.describe() + " from " + backup +
                    ": no such backup file.");
    {
        // A restore drops and remakes the tables: a run importing meanwhile would lose what it
        // saved and log it as saved. Runs hold advisory locks for as long as they go.
        const auto session = PgSession::Open(name, password);
        const PgResult held = session->run(
            "SELECT count(*) FROM pg_catalog.pg_locks l "
            "JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid "
            "WHERE l.locktype = 'advisory' AND l.granted AND a.application_name = 'kelvane' "
            "AND l.database = (SELECT oid FROM pg_catalog.pg_database "
            "WHERE datname = current_database()) AND l.pid <> pg_backend_pid()");
        if (held.value(0, 0).integer() > 0)
            throw Error("Cannot restore " + server.describe() + " from " + backup +
                            ": a Kelvane run is importing into it. Try again when it has "
                            "finished; nothing was changed.",
                        CodeOf(Fault::Busy));
    }
    const std::string before = dump(server, password, folder);
    RunServerTool(server, password,
                  {"pg_restore", "--single-transaction", "--clean", "--if-exists", "--no-owner",
                   "--no-password", "--dbname=" + ConnInfo(server),
                   // Absolute, so that no file name can read as an option.
                   std::filesystem::absolute(backup).string()},
                  "Cannot restore " + server.describe() + " from " + backup +
                      " (its state before is in " + before + "): ");
    return before;
}

}  // namespace kelvane::db::postgres
