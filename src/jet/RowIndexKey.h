#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "IndexKey.h"
#include "TableDef.h"
#include "TableRows.h"

namespace kelvane::jet {

// Makes the keys of one real index of a table from the table's rows, as Access writes them
// into the index's entries.
class RowIndexKey {
public:
    // `table` must outlive the object.
    RowIndexKey(const TableDef& table, const RealIndexDef& index, bool jet3);

    // The key of the row whose fields (in the order of TableDef::columns) are `fields`;
    // KeyFault::None when it could be made.
    KeyFault make(std::span<const JetField> fields, std::vector<std::uint8_t>& key);

    // Whether every column of the index is null in the row: an index that ignores nulls has
    // no entry for it.
    bool allNull(std::span<const JetField> fields) const;
    // Whether any column of the index is null in the row: a required index allows none.
    bool anyNull(std::span<const JetField> fields) const;

    // The index's values of the row as text, for a message: `'abc', 12, null`.
    std::string valuesText(std::span<const JetField> fields) const;

    // Whether a column of the index refers to no column of the table (a deleted one).
    bool missingColumn() const noexcept { return missing_; }

private:
    std::vector<KeyColumn> columns_;
    std::vector<int> positions_;  // in TableDef::columns
    std::vector<KeyValue> values_;
    std::vector<std::vector<std::uint8_t>> scratch_;
    bool jet3_;
    bool missing_ = false;
};

// A row pointer and an index key together, as a leaf entry holds them.
void AppendRowPointer(std::uint32_t page, std::uint8_t slot, std::vector<std::uint8_t>& entry);

}  // namespace kelvane::jet
