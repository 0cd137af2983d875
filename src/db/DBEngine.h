#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Database.h"
#include "DatabaseName.h"

namespace kelvane::db {

// Opens database files. Holds nothing that a Database needs after it is opened, so a Database
// may outlive the engine that opened it.
class DBEngine {
public:
    // Writes the Kelvane copy `newPath` of the Access file `jetPath`, encrypted with `password`
    // when it is not empty; throws Error.
    using JetConverter = std::function<void(const std::string& jetPath, const std::string& newPath,
                                            const std::string& password)>;

    // Access files are converted by kelvane-convert in a child process.
    DBEngine();
    explicit DBEngine(JetConverter convertJet);

    // Opens an existing database file, or the database of a server that `path` names as a
    // connection name ("postgresql://[user@]host[:port]/dbname", "postgres://...", or
    // "host=/socket/dir dbname=..."): then the password is the login password, and when it is
    // empty libpq's own sources serve (PGPASSWORD, ~/.pgpass); `exclusive` has no meaning
    // there. `connect` is a connect string of the form ";PWD=secret"
    // (everything after "PWD=" is the password, which may be empty). A plain SQLite file opens
    // whatever the password; an encrypted file needs the right one. Never creates a file.
    // An Access (Jet) file is read, never written: it opens as a converted Kelvane copy in a
    // temporary folder, removed when the database closes (its password must match, like an
    // encrypted file's).
    // Throws Error with a description that names the file and the fault (missing, not a file,
    // not a database, wrong password, cannot be written, in use) and never the password.
    // The engine is the one `name` was found to need when it was taken apart.
    Database OpenDatabase(const DatabaseName& name, bool exclusive, bool readOnly,
                          const std::string& connect);
    // The same for a name not yet taken apart: DatabaseName::Parse, whose refusal it throws.
    Database OpenDatabase(const std::string& path, bool exclusive, bool readOnly,
                          const std::string& connect);

    // The lock on the whole database a server name `name` names, taken for `use` on a
    // connection of its own (`connect` as for OpenDatabase) and held until the lock goes: a run
    // holds it shared from before its backup to its end, a restore alone, so that a restore
    // never drops what a run saves. nullopt while another program holds it the other way; does
    // not wait. A database file needs none (a run and a restore each hold the file whole by
    // its FileLock): there it always succeeds. Throws Error when the server cannot be asked.
    std::optional<NameLock> TryLockDatabase(const DatabaseName& name, DatabaseUse use,
                                            const std::string& connect);

    // Checks, reading only, that the database file `path` is whole: a database (or encrypted)
    // header, it opens with the password of `connect`, and the engine's integrity check passes
    // over every page. Nothing is written, and nothing is made or read beside the file (a log
    // lying there is not folded in). Throws Error naming the file and the fault.
    void VerifyFile(const std::string& path, const std::string& connect);

    // The converter used by default.
    static void ConvertInChildProcess(const std::string& jetPath, const std::string& newPath,
                                      const std::string& password);

private:
    JetConverter convertJet_;
};

}  // namespace kelvane::db
