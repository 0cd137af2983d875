/*
 * Quotes names and text for SQL by doubling the quote character inside, and compares names byte by
 * byte after folding ASCII capitals.
 */
#include "SqlText.h"

namespace kelvane::db::detail {

namespace {

std::string quoted(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (char c : text) {
        // O'Brien as a literal becomes 'O''Brien'.
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

char lower(char c) noexcept {
    // Plain arithmetic keeps the result independent of the program's locale; bytes of longer UTF-8
    // characters pass unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string QuoteIdentifier(std::string_view name) { return quoted(name, '"'); }

std::string QuoteLiteral(std::string_view text) { return quoted(text, '\''); }

bool SameName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace kelvane::db::detail
