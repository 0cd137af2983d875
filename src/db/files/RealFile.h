#pragma once

#include <sys/types.h>

#include <string>

namespace kelvane::db {

// Which file a path names, whatever name it goes by (a hard link, a symbolic link, a path
// with "..").
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// `path` with every symbolic link, "." and ".." resolved, so that one name serves the file
// from start to end. Throws Error naming `path` when it cannot be resolved.
std::string RealPath(const std::string& path);

// A file opened for reading, closed when the object goes.
class OpenFile {
public:
    // Opens `path` without waiting for a writer or a device (O_NONBLOCK) and refuses what is
    // not a regular file: a FIFO or a device named like a database never stops the program.
    // Throws Error naming the file.
    explicit OpenFile(const std::string& path);
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int fd() const noexcept { return fd_; }
    const FileId& id() const noexcept { return id_; }
    off_t size() const noexcept { return size_; }

private:
    int fd_ = -1;
    FileId id_;
    off_t size_ = 0;
};

// The identity of the file `path` names (following links); throws Error naming it.
FileId IdOf(const std::string& path);

// Refuses a file that is not the one its name was taken for: `found`, what `path` leads to
// now, is another file than `expected` (one put in the name's place since). A replaced file
// is never followed. Throws Error naming `path`.
void RequireSameFile(const FileId& found, const FileId& expected, const std::string& path);

}  // namespace kelvane::db
