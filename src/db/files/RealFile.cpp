/*
 * Resolves a path to its real name, opens the file behind it and identifies files by device and
 * inode. OpenFile takes type, identity and size from the one descriptor it opened, so they
 * describe the same file even if the path leads elsewhere meanwhile. IdOf() asks the path afresh,
 * and RequireSameFile() compares two such identities. Failures are thrown as Error with the path
 * in the message.
 */
#include "RealFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "db/Error.h"

namespace kelvane::db {

namespace {

std::string named(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void failOpen(const std::string& path, int err) {
    if (err == ENOENT || err == ENOTDIR) throw Error("Could not find file " + named(path) + ".");
    throw Error(named(path) + " cannot be opened (" + std::strerror(err) + ")");
}

}  // namespace

std::string RealPath(const std::string& path) {
    // realpath allocates its answer with malloc when given no buffer, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            throw Error("Could not find file " + named(path) + " (" + std::strerror(err) + ").");
        failOpen(path, err);
    }
    return real.get();
}

OpenFile::OpenFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) failOpen(path, errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        // The destructor does not run when the constructor throws, so the descriptor is closed by
        // hand, after errno is saved from what close may set.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        failOpen(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw Error(named(path) + " is not a file");
    }
    // Reads of a regular file never wait; the flag is dropped all the same.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    id_ = {st.st_dev, st.st_ino};
    size_ = st.st_size;
}

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), id_(other.id_), size_(other.size_) {
    other.fd_ = -1;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    // Moving an object onto itself would otherwise close the descriptor it is to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        id_ = other.id_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

FileId IdOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) failOpen(path, errno);
    return {st.st_dev, st.st_ino};
}

void RequireSameFile(const FileId& found, const FileId& expected, const std::string& path) {
    if (found == expected) return;
    throw Error(named(path) +
                " was replaced by another file after it was chosen: choose the file again");
}

}  // namespace kelvane::db
