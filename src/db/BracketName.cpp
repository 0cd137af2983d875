/*
 * Puts a name in square brackets, or leaves it to QuoteIdentifier when a ] inside would end them
 * early.
 */
#include "Database.h"
#include "SqlText.h"

namespace kelvane::db {

std::string BracketName(std::string_view name) {
    if (name.find(']') != std::string_view::npos) return detail::QuoteIdentifier(name);
    std::string out;
    out.reserve(name.size() + 2);
    out += '[';
    out += name;
    out += ']';
    return out;
}

}  // namespace kelvane::db
