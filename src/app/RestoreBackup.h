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

// Puts the backup `backup` back in the place of a file: `file`, or when that is empty the file
// the backup's name gives (FILE of FILE.NNN). The backup is checked whole first (a database
// header, it opens with the password setting, the engine's integrity check); a backup that is
// not, and a backup of a server database, are refused with nothing changed. Without `force`
// a backup whose name is not FILE.NNN of that very file is refused too, as another file's.
// Then FILE as it is now is backed up under its next free number, the logs left beside it
// (-wal, -shm, -journal), which belong to the file as it was and would be folded into the
// backup, are removed, and the backup's bytes replace FILE at once (a temporary file, synced,
// then renamed). Refuses while another Kelvane run or another program has FILE open. Throws
// RestoreError.
Restored RestoreBackup(const std::string& backup, const std::string& file = "", bool force = false);

// Restores the backup `backup` of a server database (a dump, as the opening of a server target
// makes) into the database `server` names, with the password setting: the database as it is
// now is first dumped into the next free backup number, then the database is brought to what
// the backup holds in one transaction, so that a failed restore leaves the database as it was.
// Without `force`, a dump of another database (the database its contents name, or the server
// its name HOST-PORT-DATABASE.NNN gives) is refused with nothing changed. Refused while a run
// has the database open. `file` of the result describes the database. Throws RestoreError,
// also for a backup that is not a dump.
Restored RestoreServerBackup(const std::string& backup, const std::string& server,
                             bool force = false);

// The operator's message when a run cannot open the server database `server` because a restore
// of it is under way.
std::string RestoreUnderWayMessage(const std::string& server);

// For a message about a file that cannot be opened: when `error` is a leftover log that does
// not fit `file`, how to go back to a backup safely; otherwise empty.
std::string LeftoverLogAdvice(const db::Error& error, const std::string& file);

}  // namespace kelvane
