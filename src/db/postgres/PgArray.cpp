/*
 * Builds a PostgreSQL array literal by giving each value its text form, then quoting it and
 * escaping quotes and backslashes.
 */
#include "PgArray.h"

#include "PgSession.h"

namespace kelvane::db::postgres {

std::string ArrayLiteral(const std::vector<Value>& elements) {
    static constexpr char kHex[] = "0123456789abcdef";
    const BoundValues bound(elements);
    std::string out = "{";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ',';
        const Value& v = elements[i];
        if (v.isNull()) {
            // Left unquoted, since a quoted "NULL" would be the four-letter text.
            out += "NULL";
            continue;
        }
        std::string text;
        if (v.isBlob()) {
            // One backslash here; the escaping below doubles it, so bytes 0A FF end up as
            // "\\x0aff" in the array.
            text = "\\x";
            for (const std::uint8_t b : v.blob()) {
                text += kHex[b >> 4];
                text += kHex[b & 15];
            }
        } else {
            text = bound.texts[i];
        }
        out += '"';
        for (const char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

}  // namespace kelvane::db::postgres
