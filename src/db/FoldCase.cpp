/*
 * Folds letter case through UpperCase, sparing callers the Ucase.h include.
 */
#include "FoldCase.h"

#include "Ucase.h"

namespace kelvane::db {

std::string FoldCase(std::string_view text) { return detail::UpperCase(text); }

}  // namespace kelvane::db
