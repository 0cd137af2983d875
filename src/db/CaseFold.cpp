/*
 * Folds through UpperCase alone, so the two cannot drift apart.
 */
#include "CaseFold.h"

#include "Ucase.h"

namespace kelvane::db {

std::string CaseFold(std::string_view text) { return detail::UpperCase(text); }

}  // namespace kelvane::db
