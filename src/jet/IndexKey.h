#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelvane::jet {

// The text ordering of an index column, from the sort order of its column block. Keys of text
// columns can be made only in the two "General" orders of Jet 3 and Jet 4.
enum class TextOrder {
    General97,      // Jet 3, LCID 0x0409
    GeneralLegacy,  // Jet 4, LCID 0x0409, version 0
    Other,          // any other language or version: no key can be made
};

// The text order a column block names. `jet3` selects between the two formats' orders.
TextOrder TextOrderOf(bool jet3, std::uint16_t sortOrder, std::uint8_t version);

// One column of an index, as the key sees it.
struct KeyColumn {
    // The Jet type code of the column (1 Boolean, 2 Byte, 3 Integer, 4 Long, 5 Currency,
    // 6 Single, 7 Double, 8 Date/Time, 9 Binary, 10 Text, 12 Memo, 15 GUID, 16 Numeric).
    std::uint8_t type = 0;
    bool descending = false;
    TextOrder order = TextOrder::GeneralLegacy;
};

// One column's value as the row stores it.
struct KeyValue {
    bool null = true;
    // Fixed-size types: their little-endian bytes in the row (Numeric: the 17 bytes). Binary:
    // the bytes. Text and Memo: Jet 3 the code-page bytes, Jet 4 UTF-16LE (already expanded
    // from the compressed form).
    std::span<const std::uint8_t> bytes;
    // Boolean: the bit of the null mask.
    bool yes = false;
};

// Why a key cannot be made.
enum class KeyFault {
    None,
    UnsupportedType,   // a type that is not indexed (OLE, attachment, ...)
    UnsupportedOrder,  // a text in a sort order without code tables
    UnsupportedText,   // a character the code tables do not cover (surrogates)
    BadSize,           // the stored bytes have the wrong size for the type
};

// Appends one column's flag byte and value bytes to `key`, as Access encodes them in index
// entries. On a fault `key` is left as it was.
KeyFault AppendKeyColumn(const KeyColumn& column, const KeyValue& value,
                         std::vector<std::uint8_t>& key);

// The whole key of an index over `columns` for `values` (one per column); empty with the
// fault when one column cannot be encoded.
KeyFault MakeIndexKey(std::span<const KeyColumn> columns, std::span<const KeyValue> values,
                      std::vector<std::uint8_t>& key);

// The value bytes of a text key in the two orders (no flag byte): `text` as in KeyValue.
KeyFault AppendGeneral97Text(std::span<const std::uint8_t> codePageBytes, bool descending,
                             std::vector<std::uint8_t>& out);
KeyFault AppendGeneralLegacyText(std::u16string_view text, bool descending,
                                 std::vector<std::uint8_t>& out);

// The Windows-1252 byte of a character, for Jet 3 text that is held as Unicode; nothing for a
// character the code page does not have (it is ignored in a key).
int Windows1252Byte(char32_t c);

}  // namespace kelvane::jet
