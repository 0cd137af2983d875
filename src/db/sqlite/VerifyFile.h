#pragma once

#include <string>

namespace kelvane::db::detail {

// Checks that the database file `path` is whole, reading only: it has a database header (or is
// encrypted), it opens with `password` when it is encrypted, and the engine's integrity check
// passes over every page. The file is opened as unchangeable, so that nothing is made, read or
// folded in beside it (no -wal, -shm or -journal). Throws Error naming the file and the fault,
// never the password; wipes `password`.
void VerifyFile(const std::string& path, std::string password);

}  // namespace kelvane::db::detail
