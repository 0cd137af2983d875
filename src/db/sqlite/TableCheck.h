#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace kelvane::db::detail {

// Checks that every index of each table named (in any letter case; a name the file lacks is
// passed over) holds exactly one entry for each row of its table, as the engine's integrity
// check does, but for these tables alone: the check of a whole large file costs more than a
// second. Pages themselves are checked when the file is opened. An index of a shape the
// check cannot query (on an expression, partial, another collation) sends it to the engine's
// check of the whole file. Throws Error naming the file, the index and the table.
void CheckTables(sqlite3* db, const std::string& path, const std::vector<std::string>& tables);

}  // namespace kelvane::db::detail
