#pragma once

#include <optional>
#include <string>

#include "db/Value.h"

namespace kelvane {

// A key as update mode matches it: texts without regard to letter case, numbers by their
// text, a binary value only to a binary value. No value matches nothing. Two keys match
// exactly when their results are equal. The table copy and the dry run's count both match by
// it, so that the count is what the copy does.
std::optional<std::string> UpdateMatchKey(const db::Value& key);

}  // namespace kelvane
