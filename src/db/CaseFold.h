#pragma once

#include <string>
#include <string_view>

namespace kelvane::db {

// `text` as the layer compares and sorts texts without regard to letter case: every letter
// upper-cased (É and é fold alike), as ucase() does in a query. Two texts are the same without
// regard to case exactly when their folds are equal byte for byte, so the fold can key a hash
// map that agrees with the layer's comparisons. Bytes that are not valid UTF-8 pass unchanged.
std::string CaseFold(std::string_view text);

}  // namespace kelvane::db
