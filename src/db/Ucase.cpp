/*
 * Upper-cases UTF-8 text in two stages: ASCII bytes are changed in place, and from the first other
 * byte on, each character is decoded, mapped and encoded again. One character maps to one
 * character, though its length in bytes may change.
 */
#include "Ucase.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "text/Utf8.h"

namespace kelvane::db::detail {

namespace {

locale_t utf8Locale() {
    // Made once and kept for the life of the program.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Null when the locale is missing; `upper` then leaves characters beyond ASCII as they are.
    return loc;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00C9 gives the bytes C3 89: 0xC9 >> 6 is 3, and its low six bits are 9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t upper(char32_t cp, locale_t loc) {
    if (cp >= 'a' && cp <= 'z') return cp - 'a' + 'A';
    if (cp < 0x80 || !loc) return cp;
    const wint_t up = towupper_l(static_cast<wint_t>(cp), loc);
    const auto result = static_cast<char32_t>(up);
    // A result that UTF-8 cannot encode is dropped in favour of the original character.
    if (result > 0x10FFFF || (result >= 0xD800 && result <= 0xDFFF)) return cp;
    return result;
}

}  // namespace

std::string UpperCase(std::string_view text) {
    // Most texts are ASCII: their bytes are upper-cased where they are, until the first byte
    // that starts a longer character.
    std::string out(text);
    std::size_t i = 0;
    for (; i < out.size(); ++i) {
        const char c = out[i];
        if (static_cast<unsigned char>(c) >= 0x80) break;
        if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
    }
    if (i == out.size()) return out;
    // Keeps the finished ASCII part; the remainder is read from `text` and appended.
    out.resize(i);
    const locale_t loc = utf8Locale();
    for (; i < text.size();) {
        char32_t cp;
        const std::size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            // Copying one byte and moving on by one keeps the loop advancing past undecodable
            // input.
            out += text[i++];
            continue;
        }
        encode(upper(cp, loc), out);
        i += len;
    }
    return out;
}

}  // namespace kelvane::db::detail
