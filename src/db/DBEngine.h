#pragma once

#include <string>

#include "Database.h"

namespace kelvane::db {

// Opens database files. Holds nothing that a Database needs after it is opened, so a Database
// may outlive the engine that opened it.
class DBEngine {
public:
    // Opens an existing database file. `connect` is a connect string of the form ";PWD=secret"
    // (everything after "PWD=" is the password, which may be empty). A plain SQLite file opens
    // whatever the password; an encrypted file needs the right one. Never creates a file.
    // Throws Error with a description that names the file and the fault (missing, not a file,
    // not a database, wrong password, cannot be written, in use) and never the password.
    Database OpenDatabase(const std::string& path, bool exclusive, bool readOnly,
                          const std::string& connect);
};

}  // namespace kelvane::db
