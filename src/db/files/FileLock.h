#pragma once

#include <string>

#include "RealFile.h"

namespace kelvane::db {

// An exclusive lock (flock) on a database file, held while the object lives, so that no two
// runs of this program, window or command line, ever work on one file at once. The engine's
// own locks are another kind and do not meet it. Take it on the real path (RealPath) before
// the file is copied or opened, and let it go only after every database on the file is
// closed: closing its descriptor earlier would drop the engine's locks on the file as well.
class FileLock {
public:
    // Throws Error naming the file when another run holds it, or it is no file.
    explicit FileLock(const std::string& path);
    // The same for the file `path` was found to be when its name was taken apart: a file put
    // in its place since is refused, not locked.
    FileLock(const std::string& path, const FileId& expected);
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    const FileId& id() const noexcept { return file_.id(); }
    const std::string& path() const noexcept { return path_; }

private:
    void take();
    std::string path_;
    OpenFile file_;
};

// Whether a process other than this one holds one of the engine's locks on the database file,
// or on its shared-memory index (-shm): another program has the file open. Opens and closes
// the file: call it only while this process holds no engine lock on the file, since closing
// any descriptor of a file drops them.
bool HeldByAnotherProcess(const std::string& path);

}  // namespace kelvane::db
