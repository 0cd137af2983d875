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
// while another Kelvane run or another program has FILE open. Throws RestoreError.
Restored RestoreBackup(const std::string& backup);

// For a message about a file that cannot be opened: when `error` is a leftover log that does
// not fit `file`, how to go back to a backup safely; otherwise empty.
std::string LeftoverLogAdvice(const db::Error& error, const std::string& file);

}  // namespace kelvane
