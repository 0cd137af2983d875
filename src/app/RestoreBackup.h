#pragma once

#include <stdexcept>
#include <string>

#include "db/Error.h"

namespace kelvane {

// The restore could not be done; the text names the file and the reason.
class RestoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What was done, for the operator.
struct Restored {
    std::string file;        // the file put back
    std::string keptAs;      // the backup made of the file as it was ("" when there was none)
    std::string removedLog;  // the logs removed, in one text ("" when there was none)
};

// Puts the backup `backup` (FILE.NNN) back in the place of FILE: FILE as it is now is first
// backed up under its next free number, the logs left beside it (-wal, -shm, -journal),
// which belong to the file as it was and would be folded into the backup, are removed, and
// the backup's bytes replace FILE at once (a temporary file, synced, then renamed). Refuses
// while another Kelvane run or another program has FILE open, and refuses a backup of a server
// database (which names no file). Throws RestoreError.
Restored RestoreBackup(const std::string& backup);

// Restores the backup `backup` of a server database (a dump, as the opening of a server target
// makes) into the database `server` names, with the password setting: the database as it is
// now is first dumped into the next free backup number, then the backup is restored in one
// transaction, so that a failed restore leaves the database as it was. `file` of the result
// describes the database. Throws RestoreError, also for a backup that is not a dump.
Restored RestoreServerBackup(const std::string& backup, const std::string& server);

// For a message about a file that cannot be opened: when `error` is a leftover log that does
// not fit `file`, how to go back to a backup safely; otherwise empty.
std::string LeftoverLogAdvice(const db::Error& error, const std::string& file);

}  // namespace kelvane
