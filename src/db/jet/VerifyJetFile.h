#pragma once

#include <string>

namespace kelvane::db::detail {

// Checks, reading only, that the Access (Jet 4) file `path` is whole: its header, its
// password against `password`, its catalog and every table's definition and rows (each table
// holding the rows its definition counts). Nothing is written or made beside it. Throws Error
// naming the file and the fault, never the password; wipes `password`.
void VerifyJetFile(const std::string& path, std::string password);

}  // namespace kelvane::db::detail
