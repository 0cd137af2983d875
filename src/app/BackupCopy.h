#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "db/DatabaseName.h"

namespace kelvane {

// The backup copy could not be made; the text names the file and the reason.
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Copies the database file `target` to the new name `backup` beside it. A write-ahead log or
// rollback journal lying beside the target (left by a crash) is first folded back into the
// file by opening and closing it with `password`; a log that stays (the file is in use) is
// refused. The bytes go to a temporary file in the same folder, which is synced and then
// given the backup name without replacing anything, so that no half-written file ever sits
// under a backup name. Throws BackupError.
// Copies of the target left by a run killed while it made its backup
// (target.NNN.tmp-XXXXXX) are removed first: the caller holds the run lock on the target.
// SIGINT, SIGTERM and SIGHUP during the copy remove the temporary file before they end the
// program.
void BackupCopy(const std::string& target, const std::string& backup, const std::string& password);
// The same for the target file as its name was taken apart (by its real path): what is copied
// is that file, and one put in its place since is refused.
void BackupCopy(const db::DatabaseName& target, const std::string& backup,
                const std::string& password);

// Copies the file `from` byte for byte to `to` through a temporary file beside `to`, synced
// and then renamed: `to` is never seen half-written. With `replace` an existing `to` is
// replaced at once, keeping its owner (where this user may give it) and its permissions;
// without, an existing `to` is refused. With `expected`, a `from` that is another file than
// that one is refused. Throws BackupError, its text starting with `prefix`.
void CopyWhole(const std::string& from, const std::string& to, bool replace,
               const std::string& prefix, const std::optional<db::FileId>& expected = std::nullopt);

}  // namespace kelvane
