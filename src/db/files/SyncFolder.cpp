/*
 * Flushes a folder's entries to disk by calling fsync on the folder itself, opened read-only.
 */
#include "SyncFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include "Fd.h"

namespace kelvane::db {

void SyncFolder(const std::string& folder) noexcept {
    const detail::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

void SyncFolderOf(const std::string& path) noexcept {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        SyncFolder(".");
        return;
    }
    // For "/a" the slash is at 0, and the folder is "/" rather than an empty name.
    SyncFolder(slash == 0 ? std::string(1, '/') : path.substr(0, slash));
}

}  // namespace kelvane::db
