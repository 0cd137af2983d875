#include "PartialFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <random>
#include <stdexcept>
#include <vector>

#include "db/files/SyncFolder.h"

namespace kelvane::convert {

namespace {

constexpr const char kMark[] = ".part-";
constexpr std::size_t kRandomPart = 6;
// What the engine may put beside a file it writes.
constexpr const char* kBeside[] = {"-journal", "-wal", "-shm"};

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void cannotCreate(const std::string& finalPath, int err) {
    throw std::runtime_error(quoted(finalPath) + " cannot be created (" + strerror(err) + ")");
}

[[noreturn]] void existsAlready(const std::string& finalPath) {
    throw std::runtime_error(quoted(finalPath) + " exists already; Kelvane writes only a new file");
}

// The file being written, for removal by a signal: its name and its journal's, made before
// the flag is set, so that a signal handler only reads finished texts.
char gPartial[PATH_MAX];
char gPartialJournal[PATH_MAX + 16];
std::atomic<bool> gPartialNamed{false};

void name(const std::string& path) {
    if (path.size() + sizeof "-journal" > sizeof gPartial) return;
    ::memcpy(gPartial, path.c_str(), path.size() + 1);
    ::memcpy(gPartialJournal, path.c_str(), path.size());
    ::memcpy(gPartialJournal + path.size(), "-journal", sizeof "-journal");
    gPartialNamed.store(true);
}

// The folder, locked while a temporary file is made and locked (shared) or while stale ones
// are looked for (exclusive, without waiting: the folder may be held shared for as long as a
// program uses it): so no file is ever found between its making and its lock.
class FolderLock {
public:
    FolderLock(const std::string& folder, int how)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        int rc;
        while ((rc = ::flock(fd_, how)) != 0 && errno == EINTR) {
        }
        held_ = rc == 0;
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    int fd() const noexcept { return fd_; }
    bool held() const noexcept { return held_; }

private:
    int fd_;
    bool held_ = false;
};

bool isPartialName(const std::string& entry, const std::string& finalName) {
    const std::size_t head = finalName.size() + sizeof kMark - 1;
    return entry.size() == head + kRandomPart &&
           entry.compare(0, finalName.size(), finalName) == 0 &&
           entry.compare(finalName.size(), sizeof kMark - 1, kMark) == 0;
}

// Temporary files of `finalPath` whose lock is free: their conversion was killed.
void removeStale(const std::string& finalPath) {
    const std::string folder = folderOf(finalPath);
    const std::string finalName = nameOf(finalPath);
    const FolderLock lock(folder, LOCK_EX | LOCK_NB);
    // In use: the stale files wait for a later conversion.
    if (!lock.held()) return;
    DIR* dir = ::fdopendir(::dup(lock.fd()));
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isPartialName(entry->d_name, finalName)) continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            stale.emplace_back(entry->d_name);
        ::close(fd);
    }
    for (const std::string& entry : stale) {
        ::unlinkat(::dirfd(dir), entry.c_str(), 0);
        for (const char* beside : kBeside) ::unlinkat(::dirfd(dir), (entry + beside).c_str(), 0);
    }
    ::closedir(dir);
}

// Six letters or digits, as mkstemp makes them.
std::string randomPart() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string out(kRandomPart, 'X');
    for (char& c : out) c = kLetters[pick(random)];
    return out;
}

}  // namespace

void RemovePartialFile() noexcept {
    if (!gPartialNamed.exchange(false)) return;
    ::unlink(gPartial);
    ::unlink(gPartialJournal);
}

PartialFile::PartialFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
    struct stat st;
    if (::lstat(finalPath_.c_str(), &st) == 0) existsAlready(finalPath_);
    removeStale(finalPath_);
    const FolderLock lock(folderOf(finalPath_), LOCK_SH);
    // The name is known to the removal on a signal before the file exists, so that no moment
    // lies between the file's making and its removal's knowing it.
    for (int attempt = 0;; ++attempt) {
        path_ = finalPath_ + kMark + randomPart();
        name(path_);
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        const int err = errno;
        gPartialNamed.store(false);
        if (err != EEXIST || attempt == 100) cannotCreate(finalPath_, err);
    }
    ::flock(fd_, LOCK_EX);
}

PartialFile::~PartialFile() {
    if (!kept_) {
        RemovePartialFile();
        ::unlink(path_.c_str());
        for (const char* beside : kBeside) ::unlink((path_ + beside).c_str());
    }
    gPartialNamed.store(false);
    ::close(fd_);
}

void PartialFile::keep() {
    if (::fsync(fd_) != 0)
        throw std::runtime_error(quoted(finalPath_) + " cannot be saved (" + strerror(errno) + ")");
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, finalPath_.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST) existsAlready(finalPath_);
        if (err != EINVAL && err != ENOSYS) cannotCreate(finalPath_, err);
        // A file system without renameat2's flags: a hard link never replaces a file either.
        if (::link(path_.c_str(), finalPath_.c_str()) != 0) {
            if (errno == EEXIST) existsAlready(finalPath_);
            cannotCreate(finalPath_, errno);
        }
        ::unlink(path_.c_str());
    }
    gPartialNamed.store(false);
    kept_ = true;
    db::SyncFolder(folderOf(finalPath_));
}

}  // namespace kelvane::convert
