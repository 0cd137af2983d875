#pragma once

#include <string>
#include <string_view>

namespace kelvane::db::detail {

// `name` as an SQL identifier in double quotes, any '"' inside doubled.
std::string QuoteIdentifier(std::string_view name);

// `text` as an SQL string literal in single quotes, any '\'' inside doubled.
std::string QuoteLiteral(std::string_view text);

// Whether two names are the same without regard to letter case, as the engine compares
// identifiers (ASCII letters only).
bool SameName(std::string_view a, std::string_view b) noexcept;

}  // namespace kelvane::db::detail
