#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace kelvane::db::detail {

// `text` upper-cased: UTF-8 decoded and each character mapped by the C.UTF-8 locale (ASCII
// letters only when that locale is missing). Bytes that are not valid UTF-8 pass unchanged.
std::string UpperCase(std::string_view text);

// Registers the SQL function ucase(x) on `db`: no value in gives no value out; a text gives
// it upper-cased; a number gives its text.
void RegisterUcase(sqlite3* db);

}  // namespace kelvane::db::detail
