#pragma once

#include <sqlite3.h>

namespace kelvane::db::detail {

// Registers the SQL function ucase(x) on `db`: no value in gives no value out; a text gives
// it upper-cased (UpperCase); a number gives its text.
void RegisterUcase(sqlite3* db);

}  // namespace kelvane::db::detail
