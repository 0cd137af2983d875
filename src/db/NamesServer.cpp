// Telling a server name from a file name needs no libpq and opens nothing: the programs that
// only write files link this alone.
#include "DatabaseName.h"

namespace kelvane::db {

bool DatabaseName::NamesServer(std::string_view text) { return postgres::IsServerName(text); }

}  // namespace kelvane::db
