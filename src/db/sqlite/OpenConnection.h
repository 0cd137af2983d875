#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Connection.h"

namespace kelvane::db::detail {

// Opens an existing database file, keyed with `password` when the file is encrypted, and
// checks that it can be read (and written, unless `readOnly`). Never creates a file. Throws
// Error with a description that names the file and never the password; wipes `password`.
// With `expected`, the file its name was found to be when it was taken apart: another file in
// its place is refused. Either way the file the engine opens is the one whose header was read.
std::shared_ptr<Connection> OpenConnection(const std::string& path, bool exclusive, bool readOnly,
                                           std::string password,
                                           const std::optional<FileId>& expected = std::nullopt);

}  // namespace kelvane::db::detail
