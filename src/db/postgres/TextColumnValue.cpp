/*
 * Decides how a value reaches a text column of the server. IsTextType recognises such a column by
 * its type name. ForTextColumn passes non-binary values through and has firstNonText scan a binary
 * one from front to back: if nothing is found the bytes become a text value, otherwise the first
 * fault ends in an Error that gives its position.
 */
#include "TextColumnValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "PgError.h"

namespace kelvane::db::postgres {

namespace {

// Where the bytes stop being UTF-8 text without a zero byte, and why; nothing when they are.
struct NotText {
    std::size_t at;
    const char* why;
};

std::optional<NotText> firstNonText(const Blob& bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = bytes[i];
        if (b == 0) return NotText{i, "a zero byte"};
        // The lead byte gives the sequence length and the high bits of the code point, and each
        // continuation byte adds six more: E2 82 AC gives 2, then 0x82, then 0x20AC.
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2, code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, code = b & 0x07;
        } else {
            return NotText{i, "a byte that is not UTF-8"};
        }
        // Tested before the continuation bytes are read, so that a sequence cut off at the end
        // never indexes past the blob.
        if (i + length > n) return NotText{i, "a byte that is not UTF-8"};
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t c = bytes[i + k];
            if ((c & 0xC0) != 0x80) return NotText{i, "a byte that is not UTF-8"};
            code = (code << 6) | (c & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points beyond Unicode are not UTF-8.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return NotText{i, "a byte that is not UTF-8"};
        i += length;
    }
    return std::nullopt;
}

bool startsWith(std::string_view s, std::string_view head) {
    return s.substr(0, head.size()) == head;
}

}  // namespace

bool IsTextType(std::string_view t) {
    return t == "text" || t == "citext" || t == "name" || t == "\"char\"" ||
           startsWith(t, "character varying") || startsWith(t, "character(") || t == "character" ||
           startsWith(t, "varchar") || startsWith(t, "bpchar");
}

Value ForTextColumn(Value value, std::string_view column) {
    if (!value.isBlob()) return value;
    const Blob& bytes = value.blob();
    if (const auto bad = firstNonText(bytes)) {
        // The offset counts from zero, the message from one: a zero byte ending a three-byte value
        // is reported at byte 3 of 3.
        throw Error("The value for the text column '" + std::string(column) +
                        "' is binary data that is not text (" + bad->why + " at byte " +
                        std::to_string(bad->at + 1) + " of " + std::to_string(bytes.size()) +
                        "), which a text column on the server cannot hold",
                    CodeOf(Fault::Data));
    }
    return Value(std::string(bytes.begin(), bytes.end()));
}

}  // namespace kelvane::db::postgres
