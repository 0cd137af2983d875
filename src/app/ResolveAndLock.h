#pragma once

#include <string>

#include "db/DatabaseName.h"
#include "import/KelvaneState.h"

namespace kelvane {

// The name given for a database taken apart once, for the rest of the run: a server name
// parsed and checked, a file resolved to its real path with its kind read. Throws
// std::runtime_error "Cannot open the `which` database: ..." ("source", "target"), never
// repeating a password written into a server name.
db::DatabaseName ResolveName(const std::string& name, const std::string& which);

// A file locked for this run (the lock is kept in state.fileLocks until the databases close).
// When the file is one already locked under another name, it goes by that name and no second
// lock is taken, so that one file has one name throughout. A server database is returned as it
// is. Throws as ResolveName does.
db::DatabaseName Lock(KelvaneState& state, const db::DatabaseName& name, const std::string& which);

// Both.
db::DatabaseName ResolveAndLock(KelvaneState& state, const std::string& name,
                                const std::string& which);

}  // namespace kelvane
