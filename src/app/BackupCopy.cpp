#include "BackupCopy.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>
#include <string.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "RestoreBackup.h"
#include "db/DBEngine.h"
#include "db/Error.h"
#include "db/files/Fd.h"
#include "db/files/FileLock.h"
#include "db/files/SyncFolder.h"

namespace kelvane {

namespace {

using db::detail::Fd;

std::string Reason(int err) { return std::generic_category().message(err); }

bool EntryExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary file that is removed again unless it was given its final name.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void renamed() { path_.clear(); }

private:
    std::string path_;
};

// Folds a write-ahead log or rollback journal left beside the file back into it (for an Access
// file, the page journal of a stopped commit): the database layer replays it on opening and
// removes it on closing the last handle.
// `name`, when given, is the target as its name was taken apart: the engine opens that file.
void MakeWhole(const std::string& target, const std::string& prefix, const std::string& password,
               const db::DatabaseName* name) {
    std::string log;
    for (const char* suffix : {"-wal", "-journal"}) {
        if (EntryExists(target + suffix)) log = target + suffix;
    }
    if (log.empty()) return;
    try {
        db::DBEngine engine;
        const std::string connect = ";PWD=" + password;
        // An Access file's own journal is put back by the engine that writes it in place.
        engine
            .OpenDatabase(name ? *name : db::DatabaseName::Parse(target), false, false, connect,
                          db::AccessOpen::InPlace)
            .Close();
    } catch (const db::Error& e) {
        throw BackupError(prefix + e.what() + "." + LeftoverLogAdvice(e, target));
    }
    for (const char* suffix : {"-wal", "-journal"}) {
        if (!EntryExists(target + suffix)) continue;
        if (db::HeldByAnotherProcess(target)) {
            throw BackupError(prefix + "the log " + target + suffix +
                              " lies beside it, so the file is in use by another program. "
                              "Close every program that uses the file and choose it again.");
        }
        throw BackupError(prefix + "the log " + target + suffix +
                          " is still beside it after it was folded back into the file. "
                          "Choose the file again; if the log stays, restore a backup with "
                          "kelvane-import --restore.");
    }
}

void WriteAll(int fd, const char* data, size_t size, const std::string& fail) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw BackupError(fail + Reason(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The name of a temporary copy that BackupCopy makes of `target` (without its folder):
// the target's name, a full stop, three digits, ".tmp-" and six characters.
bool IsTemporaryCopyName(const std::string& name, const std::string& targetName) {
    if (name.size() != targetName.size() + 4 + 5 + 6 || name.rfind(targetName, 0) != 0)
        return false;
    const std::string rest = name.substr(targetName.size());
    if (rest[0] != '.') return false;
    for (int i = 1; i <= 3; ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return rest.compare(4, 5, ".tmp-") == 0;
}

// Temporary copies of `target` left by a run that was killed while it made its backup. The
// caller holds the run lock on the target, so no other run is making one now.
void RemoveStaleCopies(const std::string& target) {
    const auto slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string folder = FolderOf(target);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsTemporaryCopyName(entry->d_name, name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// The temporary copy being written, removed by the handler of a signal that ends the
// program; the signals' earlier actions are kept to be run after it.
char gCopyInProgress[PATH_MAX];
volatile sig_atomic_t gCopyNamed = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gEarlierActions[3];

void RemoveCopyAndGoOn(int sig) {
    if (gCopyNamed) ::unlink(gCopyInProgress);
    gCopyNamed = 0;
    for (int i = 0; i < 3; ++i) {
        if (kEndingSignals[i] == sig) ::sigaction(sig, &gEarlierActions[i], nullptr);
    }
    ::raise(sig);
}

// While it lives, SIGINT, SIGTERM and SIGHUP remove the temporary copy before they end the
// program, so that an interrupted backup leaves no full-size copy behind.
class RemovedOnSignal {
public:
    RemovedOnSignal() {
        struct sigaction action = {};
        action.sa_handler = RemoveCopyAndGoOn;
        sigemptyset(&action.sa_mask);
        for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
        for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &action, &gEarlierActions[i]);
        installed_ = true;
    }
    // Creates the temporary file from `pattern` (mkostemp) with the signals held back, so that
    // no moment lies between the file's making and the handler's knowing its name.
    int create(std::string& pattern) {
        sigset_t ending, before;
        sigemptyset(&ending);
        for (int sig : kEndingSignals) sigaddset(&ending, sig);
        ::sigprocmask(SIG_BLOCK, &ending, &before);
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        const int err = errno;
        if (fd >= 0 && pattern.size() < sizeof gCopyInProgress) {
            ::memcpy(gCopyInProgress, pattern.c_str(), pattern.size() + 1);
            gCopyNamed = 1;
        }
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        errno = err;
        return fd;
    }
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
    ~RemovedOnSignal() {
        if (!installed_) return;
        for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &gEarlierActions[i], nullptr);
        gCopyNamed = 0;
    }

private:
    bool installed_ = false;
};

}  // namespace

void CopyWhole(const std::string& from, const std::string& to, bool replace,
               const std::string& prefix, const std::optional<db::FileId>& expected) {
    // Without waiting: a FIFO or device in the file's place is refused, not read.
    Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) throw BackupError(prefix + "the file cannot be read: " + Reason(errno));
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        throw BackupError(prefix + "the file cannot be read: " + Reason(errno));
    if (!S_ISREG(st.st_mode)) throw BackupError(prefix + "it is not a file");
    if (expected) {
        try {
            db::RequireSameFile({st.st_dev, st.st_ino}, *expected, from);
        } catch (const db::Error& e) {
            throw BackupError(prefix + e.what());
        }
    }
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    std::string pattern = to + ".tmp-XXXXXX";
    RemovedOnSignal onSignal;
    Fd out(onSignal.create(pattern));
    if (out.get() < 0)
        throw BackupError(prefix + "cannot create a file in its folder: " + Reason(errno));
    TempFile temp(pattern);
    const std::string writeFail = prefix + "cannot write " + temp.path() + ": ";
    if (::fchmod(out.get(), st.st_mode & 0777) != 0) throw BackupError(writeFail + Reason(errno));
    // A file replaced keeps its owner and its permissions, whoever puts the copy in place.
    struct stat replaced;
    if (replace && ::stat(to.c_str(), &replaced) == 0) {
        if (::fchown(out.get(), replaced.st_uid, replaced.st_gid) != 0 && errno != EPERM)
            throw BackupError(writeFail + Reason(errno));
        if (::fchmod(out.get(), replaced.st_mode & 07777) != 0)
            throw BackupError(writeFail + Reason(errno));
    }

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw BackupError(prefix + "the file cannot be read: " + Reason(errno));
        }
        if (n == 0) break;
        WriteAll(out.get(), buffer.data(), static_cast<size_t>(n), writeFail);
    }
    if (::fsync(out.get()) != 0) throw BackupError(writeFail + Reason(errno));
    if (const int err = out.close(); err != 0) throw BackupError(writeFail + Reason(err));

    if (replace) {
        if (::rename(temp.path().c_str(), to.c_str()) != 0)
            throw BackupError(prefix + "cannot give the copy its name: " + Reason(errno));
        temp.renamed();
    } else if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
               0) {
        temp.renamed();
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without renameat2's flags: a hard link is just as safe.
        if (::link(temp.path().c_str(), to.c_str()) != 0)
            throw BackupError(prefix + "cannot give the copy its name: " + Reason(errno));
    } else {
        throw BackupError(prefix + "cannot give the copy its name: " + Reason(errno));
    }
    db::SyncFolder(FolderOf(to));
}

namespace {

void Backup(const std::string& target, const std::string& backup, const std::string& password,
            const db::DatabaseName* name) {
    const std::string prefix = "Cannot make the backup copy " + backup + " of " + target + ": ";
    RemoveStaleCopies(target);
    MakeWhole(target, prefix, password, name);
    // The backup name is given only to a whole copy, and never replaces what is there.
    CopyWhole(target, backup, false, prefix,
              name ? std::optional<db::FileId>(name->id()) : std::nullopt);
}

}  // namespace

void BackupCopy(const std::string& target, const std::string& backup, const std::string& password) {
    Backup(target, backup, password, nullptr);
}

void BackupCopy(const db::DatabaseName& target, const std::string& backup,
                const std::string& password) {
    Backup(target.path(), backup, password, &target);
}

}  // namespace kelvane
