#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "JetHeader.h"
#include "JetText.h"
#include "TableDef.h"
#include "TableRows.h"

namespace kelvane::jet {

// Turns the values of one row into the bytes a data page holds for it, as Access lays rows
// out: the column count, the fixed area, the variable values, the variable offset table
// (Jet 3 with its jump table), the null mask with the Boolean values in it. Memo and OLE
// values are prepared as their data; the row holds what the long-value writer makes of them
// (their 12-byte header, with the data itself when it stays in the row).
//
// Every check happens in prepare(), before anything is written: a value that does not fit its
// column, a required column without a value, an empty text where the column allows none.
// The object is reused from row to row: its buffers are kept.
class RowEncoder {
public:
    // The largest row a page takes (Jet 4, Jet 3), long values' headers included.
    static constexpr std::size_t kMaxRowJet4 = 4060;
    static constexpr std::size_t kMaxRowJet3 = 2012;

    // `table` must outlive the object.
    RowEncoder(const TableDef& table, JetFormat format);

    // Checks `fields` (in the order of TableDef::columns; JetField::stored ignored) and
    // prepares each value's stored bytes. An AutoNumber column given no value takes
    // `lastAutoNumber + 1`. Throws WriteError saying which column and why.
    void prepare(std::span<const JetField> fields, std::uint32_t lastAutoNumber);

    // After prepare(): the row's values as it holds them, what its index keys are made from
    // (AutoNumber values filled in; `stored` the stored bytes). Valid until the next prepare().
    std::span<const JetField> values() const { return values_; }
    // The highest AutoNumber value the row holds, when it holds one.
    std::optional<std::uint32_t> autoNumber() const { return autoNumber_; }

    // Whether column `i` (a position in TableDef::columns) holds a Memo or OLE value that is
    // not null, and that value's data.
    bool hasLongValue(std::size_t i) const { return long_[i]; }
    std::span<const std::uint8_t> longData(std::size_t i) const { return data_[i]; }
    // What the row holds for the long value of column `i`: its header and any inline data.
    void setLongReference(std::size_t i, std::span<const std::uint8_t> bytes);

    // The row's length with the long values' references as set so far (12 bytes for each one
    // not yet set).
    std::size_t length() const;
    // The row's bytes, at least `atLeast` long: a row written over a longer one keeps the old
    // length, zeros between its data and its trailer. Valid until the next call.
    std::span<const std::uint8_t> encode(std::size_t atLeast = 0);

    std::size_t maxRow() const { return jet3_ ? kMaxRowJet3 : kMaxRowJet4; }

private:
    [[noreturn]] void refuse(const ColumnDef& c, const std::string& why) const;
    void prepareValue(std::size_t i, const JetField& in);
    std::size_t fixedArea() const { return fixedArea_; }

    const TableDef& table_;
    bool jet3_;
    TextEncoder text_;
    std::uint32_t lastAutoNumber_ = 0;
    std::optional<std::uint32_t> autoNumber_;
    std::vector<int> sizes_;       // StoredFixedSize of each column
    std::vector<int> slotColumn_;  // the column position of each variable slot, -1 if none
    std::size_t fixedArea_ = 0;
    std::vector<JetField> values_;
    std::vector<std::vector<std::uint8_t>> data_;  // stored bytes of each value
    std::vector<std::string> texts_;               // texts made from numbers
    std::vector<char> long_;
    std::vector<char> null_;
    std::vector<std::vector<std::uint8_t>> longRef_;
    std::vector<char> longRefSet_;
    std::vector<std::uint8_t> row_;
    std::vector<std::size_t> offsets_;
    std::vector<std::uint8_t> mask_;
    std::vector<std::uint8_t> jump_;
};

}  // namespace kelvane::jet
