#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/files/Fd.h"
#include "db/files/RemovedAtStop.h"

namespace kelvane::db::detail {

// The lock file Access keeps beside a database it has open (NAME.ldb beside NAME.mdb): one
// entry of 64 bytes per user, the computer's name and the user's name, 32 bytes each. Held
// while Kelvane writes an Access file, with this computer's name in it, so that Access sees
// the file in use; removed when the object goes.
//
// One that another program left refuses the open: Access keeps its lock file while it has the
// database open. Kelvane's own, left by a run that was stopped on this computer, is known by
// its content (exactly the one entry Kelvane writes here, and no process holding it) and is
// taken over. A signal that ends the program at once removes it too (RemoveFilesAtStop).
class AccessLockFile {
public:
    // The lock file's path for the database file `path`: its extension replaced by ".ldb".
    static std::string PathFor(const std::string& path);
    // This computer's name as the lock file holds it.
    static std::string ComputerName();
    // The computer names of the entries of a lock file's bytes.
    static std::vector<std::string> ComputersIn(const std::string& bytes);

    // Writes the lock file for the database `path`. Throws Error: "in use by another program"
    // when one is there already, naming the computers it lists and saying how to tell a stale
    // one; or when it cannot be written.
    explicit AccessLockFile(const std::string& path);
    ~AccessLockFile();
    AccessLockFile(const AccessLockFile&) = delete;
    AccessLockFile& operator=(const AccessLockFile&) = delete;

    const std::string& path() const noexcept { return path_; }

private:
    // Removes the file, which is this program's own.
    void remove() noexcept;

    std::string path_;
    Fd fd_;
    std::optional<RemovedAtStop> removedAtStop_;
};

}  // namespace kelvane::db::detail
