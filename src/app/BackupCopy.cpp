#include "BackupCopy.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "db/DBEngine.h"
#include "db/Error.h"

namespace kelvane {

namespace {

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

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes at once; the errno of a failed close, or 0.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd_;
};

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

// Folds a write-ahead log or rollback journal left beside the file back into it: the
// database layer replays it on opening and removes it on closing the last handle.
void MakeWhole(const std::string& target, const std::string& prefix, const std::string& password) {
    std::string log;
    for (const char* suffix : {"-wal", "-journal"}) {
        if (EntryExists(target + suffix)) log = target + suffix;
    }
    if (log.empty()) return;
    try {
        db::DBEngine engine;
        engine.OpenDatabase(target, false, false, ";PWD=" + password).Close();
    } catch (const db::Error& e) {
        throw BackupError(
            prefix + "the log " + log +
            " lies beside it and could not be folded back into the file: " + e.what());
    }
    for (const char* suffix : {"-wal", "-journal"}) {
        if (EntryExists(target + suffix)) {
            throw BackupError(prefix + "the log " + target + suffix +
                              " lies beside it, so the file is in use by another program. "
                              "Close every program that uses the file and choose it again.");
        }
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

// Makes the new name in the folder last across a power cut; the copy itself is already on
// disk, so a folder that cannot be synced is passed over.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void BackupCopy(const std::string& target, const std::string& backup, const std::string& password) {
    const std::string prefix = "Cannot make the backup copy " + backup + " of " + target + ": ";
    MakeWhole(target, prefix, password);

    Fd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw BackupError(prefix + "the file cannot be read: " + Reason(errno));
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        throw BackupError(prefix + "the file cannot be read: " + Reason(errno));
    if (!S_ISREG(st.st_mode)) throw BackupError(prefix + "it is not a file");

    std::string pattern = backup + ".tmp-XXXXXX";
    Fd out(::mkostemp(pattern.data(), O_CLOEXEC));
    if (out.get() < 0)
        throw BackupError(prefix + "cannot create a file in its folder: " + Reason(errno));
    TempFile temp(pattern);
    const std::string writeFail = prefix + "cannot write " + temp.path() + ": ";
    if (::fchmod(out.get(), st.st_mode & 0777) != 0) throw BackupError(writeFail + Reason(errno));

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

    // The backup name is given only to a whole copy, and never replaces what is there.
    if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) ==
        0) {
        temp.renamed();
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without renameat2's flags: a hard link is just as safe.
        if (::link(temp.path().c_str(), backup.c_str()) != 0)
            throw BackupError(prefix + "cannot give the copy its name: " + Reason(errno));
    } else {
        throw BackupError(prefix + "cannot give the copy its name: " + Reason(errno));
    }
    SyncFolder(FolderOf(backup));
}

}  // namespace kelvane
