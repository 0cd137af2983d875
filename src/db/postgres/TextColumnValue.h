#pragma once

#include <string>
#include <string_view>

#include "db/Value.h"

namespace kelvane::db::postgres {

// Whether a column of this type (as format_type names it) holds texts.
bool IsTextType(std::string_view formatType);

// The value that a text column of the server gets for `value`. A binary value is carried as
// it is where the column can hold it: bytes that are UTF-8 text without a zero byte go as
// that text, the bytes unchanged (a binary parameter would reach the column as its escaped
// "\x..." form, or be refused). Other binary values cannot be held by a text column and throw
// Error naming `column` and why, so that the record fails instead of being changed. Values of
// other kinds pass as they are: the server converts or refuses them.
Value ForTextColumn(Value value, std::string_view column);

}  // namespace kelvane::db::postgres
