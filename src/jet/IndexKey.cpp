/*
 * Turns column values into byte strings whose plain byte-by-byte order is the order of the index.
 * MakeIndexKey() goes through the columns and AppendKeyColumn() writes a mark for null or present,
 * then hands the row bytes to the encoder for the type; descending columns mostly use the inverted
 * bytes of ascending ones. Texts go through one of two encoders chosen by the column's order, both
 * driven by code tables that give each character a kind and its bytes. A fault leaves no partial
 * column behind, and MakeIndexKey() then empties the whole key.
 */
#include "IndexKey.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "SortOrderTables.h"
#include "TableDef.h"

namespace kelvane::jet {

namespace {

// The marks alone place nulls: 00 sorts below 7F, so nulls come first ascending, and FF above 80,
// so they come last descending.
constexpr std::uint8_t kPresentAscending = 0x7F;
constexpr std::uint8_t kPresentDescending = 0x80;
constexpr std::uint8_t kNullAscending = 0x00;
constexpr std::uint8_t kNullDescending = 0xFF;

// Texts are keyed on their first 255 characters.
constexpr std::size_t kMaxKeyCharacters = 255;

// Taking each byte from FF reverses byte order, so 05 before 07 becomes FA after F8. Callers pass
// the start of their own bytes, which keeps earlier columns untouched.
void flip(std::vector<std::uint8_t>& out, std::size_t from) {
    for (std::size_t i = from; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(0xFF - out[i]);
}

// The little-endian row bytes, most significant first.
void appendBigEndian(std::span<const std::uint8_t> le, std::vector<std::uint8_t>& out) {
    for (std::size_t i = le.size(); i-- > 0;) out.push_back(le[i]);
}

// Two's complement integers sort as unsigned numbers once the sign bit is inverted.
void appendInteger(std::span<const std::uint8_t> le, bool descending,
                   std::vector<std::uint8_t>& out) {
    // An Integer 5, stored as 05 00, becomes 80 05, and -1 becomes 7F FF, which sorts below it;
    // descending 5 gives 7F FA. The value must not be empty, which AppendKeyColumn() ensures by
    // its size check.
    const std::size_t start = out.size();
    appendBigEndian(le, out);
    out[start] ^= 0x80;
    if (descending) flip(out, start);
}

// IEEE numbers: positive ones sort as unsigned numbers with the sign bit set, negative ones
// once every bit is inverted.
void appendFloat(std::span<const std::uint8_t> le, bool descending,
                 std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    appendBigEndian(le, out);
    // As Singles, 1.0 (3F 80 00 00) becomes BF 80 00 00 and -1.0 (BF 80 00 00) becomes 40 7F FF
    // FF. Inverting the whole negative number is what puts larger magnitudes lower.
    if (out[start] & 0x80)
        flip(out, start);
    else
        out[start] ^= 0x80;
    if (descending) flip(out, start);
}

// Binary keys go in segments of eight bytes: a full segment with more after it ends in 09, the
// last one is padded with zeros and ends in the count of its real bytes.
void appendBinary(std::span<const std::uint8_t> data, bool descending,
                  std::vector<std::uint8_t>& out) {
    constexpr std::size_t kSegment = 8;
    std::size_t at = 0;
    // Strictly greater, so exactly eight bytes make one segment ending in 08. Ten bytes give
    // eight, 09, then two, six zeros and 02, 18 bytes in all.
    while (data.size() - at > kSegment) {
        const std::size_t start = out.size();
        out.insert(out.end(), data.begin() + at, data.begin() + at + kSegment);
        if (descending) flip(out, start);
        // Added after the flip, so this 09 stays 09 in a descending key, whereas the count closing
        // the last segment is inverted.
        out.push_back(0x09);
        at += kSegment;
    }
    const std::size_t start = out.size();
    const std::size_t rest = data.size() - at;
    out.insert(out.end(), data.begin() + at, data.end());
    // Empty data also comes through here and gives eight zeros and a count of 0.
    out.insert(out.end(), kSegment - rest, 0x00);
    out.push_back(static_cast<std::uint8_t>(rest));
    if (descending) flip(out, start);
}

// Row GUIDs store their first three groups little-endian; keys use the text's order.
void appendGuid(std::span<const std::uint8_t> row, bool descending,
                std::vector<std::uint8_t>& out) {
    std::uint8_t text[16];
    // Row bytes 33 22 11 00 become 00 11 22 33. The 16 reordered bytes then make two binary
    // segments, 18 bytes with their closing 09 and 08.
    for (int i = 0; i < 4; ++i) text[i] = row[3 - i];
    text[4] = row[5];
    text[5] = row[4];
    text[6] = row[7];
    text[7] = row[6];
    std::memcpy(text + 8, row.data() + 8, 8);
    appendBinary(text, descending, out);
}

// Numeric: the sign byte (0x80 negative) and four 32-bit little-endian words of magnitude,
// the most significant first; the key is a marker byte and the 16-byte big-endian magnitude.
void appendNumeric(std::span<const std::uint8_t> row, bool descending,
                   std::vector<std::uint8_t>& out) {
    const bool negative = (row[0] & 0x80) != 0;
    const std::size_t start = out.size();
    out.push_back(0x00);
    for (int word = 0; word < 4; ++word)
        for (int b = 3; b >= 0; --b) out.push_back(row[1 + 4 * word + b]);
    // Access 2000-2003 order descending Numeric keys this way, not as the mirror of ascending:
    // the marker says the sign in both directions, the magnitude is inverted when the two differ.
    out[start] = negative ? 0x00 : 0xFF;
    if (negative != descending) flip(out, start + 1);
}

const std::uint8_t* codeBytes(const detail::SortCode& code) {
    // The inline bytes come first, firstSize of them, and the secondSize bytes of the extra code
    // follow directly.
    return detail::kSortCodeBytes + code.offset;
}

std::size_t keyLength(std::size_t length, auto isSpace) {
    // The cut comes before the trimming, so a space that the cut leaves at the end goes too: 254
    // letters, a space and another letter give a length of 254.
    length = std::min(length, kMaxKeyCharacters);
    while (length > 0 && isSpace(length - 1)) --length;
    return length;
}

// Packs the two-bit codes of Z characters three to a byte, trailing 3s dropped.
void appendCrazyCodes(std::vector<std::uint8_t> codes, std::vector<std::uint8_t>& out) {
    while (!codes.empty() && codes.back() == 3) codes.pop_back();
    // Codes 2, 3, 2 make 80 | 20 | 0C | 02 = AE, and a lone 2 makes A0. If nothing but 3s came in,
    // no code byte is written but the fixed tail still is.
    for (std::size_t i = 0; i < codes.size(); i += 3) {
        std::uint8_t b = 0x80;
        for (std::size_t j = 0; j < 3 && i + j < codes.size(); ++j)
            b |= static_cast<std::uint8_t>(codes[i + j] << (4 - 2 * j));
        out.push_back(b);
    }
    for (std::uint8_t b : {0xFF, 0x02, 0x80, 0xFF, 0x80}) out.push_back(b);
}

}  // namespace

// Other makes a text column fail with UnsupportedOrder. The version counts only for files that are
// not Jet 3.
TextOrder TextOrderOf(bool jet3, std::uint16_t sortOrder, std::uint8_t version) {
    if (sortOrder != 0x0409) return TextOrder::Other;
    if (jet3) return TextOrder::General97;
    return version == 0 ? TextOrder::GeneralLegacy : TextOrder::Other;
}

int Windows1252Byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (std::size_t i = 0; i < detail::kGeneral97FromUnicodeCount; ++i)
        if (detail::kGeneral97FromUnicode[i].unicode == c)
            return detail::kGeneral97FromUnicode[i].byte;
    // The five bytes Windows-1252 leaves undefined stand for their C1 characters.
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) return static_cast<int>(c);
    // No byte exists for the character; 0 could not say so, being the byte of U+0000.
    return -1;
}

KeyFault AppendGeneral97Text(std::span<const std::uint8_t> text, bool descending,
                             std::vector<std::uint8_t>& out) {
    const std::size_t length =
        keyLength(text.size(), [&](std::size_t i) { return text[i] == ' '; });
    const std::size_t start = out.size();
    // One nibble per significant letter, 2 standing for a letter without an extra code. The list
    // stays empty until the first 'I' character, so texts without one end in a single 00.
    std::vector<std::uint8_t> nibbles;
    std::size_t significant = 0;  // G letters since the last extra code
    for (std::size_t i = 0; i < length; ++i) {
        // The table ignores byte 0x00, but a zero byte inside a stored text gets the code of
        // 0x01 in Access's own keys (nwind.mdb: MSysModules2's "Lock" and a zero byte).
        const detail::SortCode& code = detail::kGeneral97[text[i] == 0x00 ? 0x01 : text[i]];
        if (code.kind == 'X') continue;
        out.insert(out.end(), codeBytes(code), codeBytes(code) + code.firstSize);
        if (code.kind == 'G') {
            ++significant;
        } else if (code.kind == 'S' && code.firstSize > 1) {
            // The ligatures (Æ, Œ, ß) stand for two significant letters each, and Access
            // counts them as such (nwind.mdb: "Lebensmittelgroßmärkte").
            significant += code.firstSize;
        } else if (code.kind == 'I') {
            // The list opens with one 0 nibble. Two 'G' letters and an 'I' whose extra is 5 give 0
            // 2 2 5, and with the closing 0 the bytes 02 25 00.
            if (nibbles.empty()) nibbles.push_back(0);
            nibbles.insert(nibbles.end(), significant, 2);
            const std::uint8_t extra =
                code.secondSize ? codeBytes(code)[code.firstSize + code.secondSize - 1] : 0;
            nibbles.push_back(extra & 0x0F);
            significant = 0;
        }
    }
    if (nibbles.empty()) {
        out.push_back(0x00);
    } else {
        // This 0 closes the list; an odd number of nibbles gets another 0 in the last byte's low
        // half.
        nibbles.push_back(0);
        for (std::size_t i = 0; i < nibbles.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(nibbles[i] << 4 |
                                                    (i + 1 < nibbles.size() ? nibbles[i + 1] : 0)));
    }
    if (descending) flip(out, start);
    return KeyFault::None;
}

KeyFault AppendGeneralLegacyText(std::u16string_view text, bool descending,
                                 std::vector<std::uint8_t>& out) {
    const std::size_t length =
        keyLength(text.size(), [&](std::size_t i) { return text[i] == u' '; });
    // The whole text is looked up before a byte is written, so an unsupported character leaves
    // `out` unchanged.
    for (std::size_t i = 0; i < length; ++i)
        if (detail::kGeneralLegacy[text[i]].kind == '?') return KeyFault::UnsupportedText;

    const std::size_t start = out.size();
    std::size_t position = 0;  // characters that wrote inline bytes
    std::vector<std::uint8_t> extra;
    std::size_t extraCovers = 0;  // characters the extra list accounts for
    bool extraRecorded = false;
    std::size_t extraPrefix = 0;
    std::vector<std::uint8_t> unprintable;
    std::vector<std::uint8_t> crazy;

    // Brings the extra list up to the given number of inline characters, 02 being the filler for
    // one without an extra code. Without it a later code would be attached to the wrong character.
    auto padExtra = [&](std::size_t upTo) {
        if (upTo > extraCovers) extra.insert(extra.end(), upTo - extraCovers, 0x02);
        extraCovers = upTo;
    };

    for (std::size_t i = 0; i < length; ++i) {
        const detail::SortCode& code = detail::kGeneralLegacy[text[i]];
        const std::uint8_t* bytes = codeBytes(code);
        // Taken before the increment below, so for a character with inline bytes it is the number
        // of such characters ahead of it.
        const std::size_t current = position;
        switch (code.kind) {
            case 'S':
            case 'I':
            case 'Z':
                out.insert(out.end(), bytes, bytes + code.firstSize);
                ++position;
                break;
            default:
                break;
        }
        switch (code.kind) {
            case 'I':
            case 'Z':
                if (code.secondSize > 0) {
                    // After two plain characters, a third with the extra byte 0F makes the list 02
                    // 02 0F. extraCovers goes up by one however many bytes the code has, as it
                    // counts characters.
                    padExtra(current);
                    extra.insert(extra.end(), bytes + code.firstSize,
                                 bytes + code.firstSize + code.secondSize);
                    ++extraCovers;
                    extraRecorded = true;
                }
                // Each 'Z' character gives a code, even a 3, because the codes are matched by
                // position; appendCrazyCodes() drops just the trailing 3s.
                if (code.kind == 'Z') crazy.push_back(code.flag ? 2 : 3);
                break;
            case 'P': {
                // This kind writes no inline bytes: its modifier is added to the extra byte of the
                // character before, so 02 and a modifier of 10 make 12. At the start of a text
                // there is none before, so the modifier gets a byte of its own, and extraPrefix
                // keeps that byte out of the position worked out for 'U'.
                padExtra(current);
                const std::uint8_t modifier = code.firstSize ? bytes[code.firstSize - 1] : 0;
                if (extra.empty()) {
                    extra.push_back(modifier);
                    extraPrefix = 1;
                } else {
                    extra.back() = static_cast<std::uint8_t>(extra.back() + modifier);
                }
                extraRecorded = true;
                break;
            }
            case 'U': {
                // The position counts extra bytes written plus characters not yet padded, or
                // inline characters while no extra is recorded. Position 2 gives 7 + 8 = 15,
                // stored as 80 0F, then 06 and the character's bytes.
                const std::size_t k =
                    extraRecorded ? extra.size() + (current - extraCovers) - extraPrefix : current;
                const std::uint16_t v = static_cast<std::uint16_t>((7 + 4 * k) | 0x8000);
                unprintable.push_back(static_cast<std::uint8_t>(v >> 8));
                unprintable.push_back(static_cast<std::uint8_t>(v));
                unprintable.push_back(0x06);
                unprintable.insert(unprintable.end(), bytes, bytes + code.firstSize);
                break;
            }
            default:
                break;
        }
    }

    // Ends the inline bytes even when nothing follows, so a plain text closes with 01 00. Trailing
    // extra bytes of 02 or less are then dropped, as they say no more than their absence.
    out.push_back(0x01);
    while (!extra.empty() && extra.back() <= 0x02) extra.pop_back();
    out.insert(out.end(), extra.begin(), extra.end());
    if (!crazy.empty() || !unprintable.empty()) {
        // The optional parts follow in fixed order, the packed 'Z' codes and then the 'U' entries,
        // with FF between them if both are there.
        out.push_back(0x01);
        out.push_back(0x01);
        if (!crazy.empty()) {
            appendCrazyCodes(crazy, out);
            if (!unprintable.empty()) out.push_back(0xFF);
        }
        if (!unprintable.empty()) {
            out.push_back(0x01);
            out.insert(out.end(), unprintable.begin(), unprintable.end());
        }
    }
    out.push_back(0x00);
    if (descending) {
        // The closing 00 is inverted with the rest and a plain 00 is put after it, so a plain text
        // ends in FE FF 00 when descending.
        flip(out, start);
        out.push_back(0x00);
    }
    return KeyFault::None;
}

KeyFault AppendKeyColumn(const KeyColumn& column, const KeyValue& value,
                         std::vector<std::uint8_t>& key) {
    const bool desc = column.descending;
    const auto& b = value.bytes;
    auto sized = [&](std::size_t n) { return b.size() == n; };

    // Handled ahead of the null test, so a Boolean gets no null mark. Ascending, yes gives 00 and
    // no gives FF, which puts yes first; descending swaps them.
    if (column.type == JetType::Boolean) {
        key.push_back(desc ? kPresentDescending : kPresentAscending);
        key.push_back(value.yes == desc ? 0xFF : 0x00);
        return KeyFault::None;
    }

    // Unsupported types are turned away before the null test, so a null in such a column is a
    // fault as well, not a null mark.
    switch (column.type) {
        case JetType::Byte:
        case JetType::Integer:
        case JetType::Long:
        case JetType::Currency:
        case JetType::Single:
        case JetType::Double:
        case JetType::DateTime:
        case JetType::Binary:
        case JetType::Text:
        case JetType::Memo:
        case JetType::Guid:
        case JetType::Numeric:
            break;
        default:
            return KeyFault::UnsupportedType;
    }
    if (value.null) {
        key.push_back(desc ? kNullDescending : kNullAscending);
        return KeyFault::None;
    }

    // Remembered so that a fault below can take back this column's mark and bytes while keeping
    // the columns already in the key.
    const std::size_t start = key.size();
    key.push_back(desc ? kPresentDescending : kPresentAscending);
    KeyFault fault = KeyFault::None;
    switch (column.type) {
        case JetType::Byte:
            if (!sized(1))
                fault = KeyFault::BadSize;
            else
                key.push_back(desc ? 0xFF - b[0] : b[0]);
            break;
        case JetType::Integer:
        case JetType::Long:
        case JetType::Currency: {
            const std::size_t size = column.type == JetType::Integer ? 2
                                     : column.type == JetType::Long  ? 4
                                                                  : 8;
            if (!sized(size))
                fault = KeyFault::BadSize;
            else
                appendInteger(b, desc, key);
            break;
        }
        case JetType::Single:
        case JetType::Double:
        case JetType::DateTime:
            if (!sized(column.type == JetType::Single ? 4 : 8))
                fault = KeyFault::BadSize;
            else
                appendFloat(b, desc, key);
            break;
        case JetType::Guid:
            if (!sized(16))
                fault = KeyFault::BadSize;
            else
                appendGuid(b, desc, key);
            break;
        case JetType::Binary:
            appendBinary(b, desc, key);
            break;
        case JetType::Numeric:
            if (!sized(17))
                fault = KeyFault::BadSize;
            else
                appendNumeric(b, desc, key);
            break;
        case JetType::Text:
        case JetType::Memo:
            if (column.order == TextOrder::General97) {
                fault = AppendGeneral97Text(b, desc, key);
            } else if (column.order == TextOrder::GeneralLegacy) {
                // The row bytes are read as little-endian 16-bit units, so 41 00 becomes U+0041,
                // and an odd length cannot be split into them.
                if (b.size() % 2) {
                    fault = KeyFault::BadSize;
                    break;
                }
                std::u16string units(b.size() / 2, u'\0');
                for (std::size_t i = 0; i < units.size(); ++i)
                    units[i] = static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8);
                fault = AppendGeneralLegacyText(units, desc, key);
            } else {
                fault = KeyFault::UnsupportedOrder;
            }
            break;
        default:
            break;
    }
    if (fault != KeyFault::None) key.resize(start);
    return fault;
}

KeyFault MakeIndexKey(std::span<const KeyColumn> columns, std::span<const KeyValue> values,
                      std::vector<std::uint8_t>& key) {
    // Callers may reuse one buffer for many keys. On a fault it comes back empty, so a key of the
    // leading columns alone cannot be taken for a whole one.
    key.clear();
    if (columns.size() != values.size()) return KeyFault::BadSize;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const KeyFault fault = AppendKeyColumn(columns[i], values[i], key);
        if (fault != KeyFault::None) {
            key.clear();
            return fault;
        }
    }
    return KeyFault::None;
}

}  // namespace kelvane::jet
