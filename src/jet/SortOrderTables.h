#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane::jet::detail {

// What one character contributes to a text index key in one of Access's "General" sort
// orders, as the code tables give it. `kind` is the table's category letter (S simple,
// I international, U unprintable, P modifier, Z with a two-bit code, G significant letter,
// X ignored) or '?' for a character the tables do not cover. The bytes of the first field
// (inline bytes; for U its record, for P its modifier) start at `offset` in kSortCodeBytes,
// those of the second field (the extra code) follow them.
struct SortCode {
    char kind;
    std::uint8_t firstSize;
    std::uint8_t secondSize;
    std::uint8_t flag;
    std::uint32_t offset;
};

struct CodePageMapping {
    std::uint16_t unicode;
    std::uint8_t byte;
};

extern const std::uint8_t kSortCodeBytes[];
// "General 97" (Jet 3), by the Windows-1252 byte stored in the row.
extern const SortCode kGeneral97[256];
// "General legacy" (Jet 4), by UTF-16 code unit.
extern const SortCode kGeneralLegacy[0x10000];
// The characters above U+00FF that have a Windows-1252 byte, with that byte.
extern const CodePageMapping kGeneral97FromUnicode[];
extern const std::size_t kGeneral97FromUnicodeCount;

}  // namespace kelvane::jet::detail
