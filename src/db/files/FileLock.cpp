#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/Error.h"

namespace kelvane::db {

namespace {

// Where the engine's unix file locks lie: the database file's lock bytes start at 1 GiB
// (pending, reserved, then the shared range); the shared-memory index's at byte 120, its
// "someone has it open" byte at 128.
constexpr off_t kDbLockStart = 0x40000000;
constexpr off_t kDbLockLength = 2 + 510;
constexpr off_t kShmLockStart = 120;
constexpr off_t kShmLockLength = 9;
bool LockedByOther(const std::string& path, off_t start, off_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace

FileLock::FileLock(const std::string& path) : path_(path), file_(path) { take(); }

FileLock::FileLock(const std::string& path, const FileId& expected) : path_(path), file_(path) {
    // Asked of the descriptor to be locked, before the lock: the lock is on the file that was
    // read, and another file is not held even for a moment.
    RequireSameFile(file_.id(), expected, path);
    take();
}

void FileLock::take() {
    while (::flock(file_.fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            throw Error("'" + path_ +
                        "' is in use by another Kelvane run. Let that run end (or close the "
                        "other Kelvane window) and try again.");
        }
        throw Error("'" + path_ + "' cannot be locked (" + std::strerror(errno) + ")");
    }
}

bool HeldByAnotherProcess(const std::string& path) {
    return LockedByOther(path, kDbLockStart, kDbLockLength) ||
           (::access((path + "-shm").c_str(), F_OK) == 0 &&
            LockedByOther(path + "-shm", kShmLockStart, kShmLockLength));
}

}  // namespace kelvane::db
