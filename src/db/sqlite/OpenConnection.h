#pragma once

#include <memory>
#include <string>

#include "Connection.h"

namespace kelvane::db::detail {

// Opens an existing database file, keyed with `password` when the file is encrypted, and
// checks that it can be read (and written, unless `readOnly`). Never creates a file. Throws
// Error with a description that names the file and never the password; wipes `password`.
std::shared_ptr<Connection> OpenConnection(const std::string& path, bool exclusive, bool readOnly,
                                           std::string password);

}  // namespace kelvane::db::detail
