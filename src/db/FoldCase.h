#pragma once

#include <string>
#include <string_view>

namespace kelvane::db {

// `text` as the layer compares texts without regard to letter case: every letter upper-cased
// as the engine's ucase() does it (É and é alike, not only A to Z). Two texts are equal without
// regard to case exactly when their folds are equal, so a fold can key a hash map.
std::string FoldCase(std::string_view text);

}  // namespace kelvane::db
