#pragma once

#include <string>
#include <vector>

#include "db/Value.h"

namespace kelvane::db::postgres {

// The values as the text of a PostgreSQL array ({"a","b\"c"}), each element in the text form
// it has as a parameter of its own (a blob as \x and hex digits) and quoted, so that no text
// (braces, commas, quotes, backslashes, spaces, the word NULL) changes the array; bound as one
// parameter of an array type, it carries many rows' values in one statement.
std::string ArrayLiteral(const std::vector<Value>& elements);

}  // namespace kelvane::db::postgres
