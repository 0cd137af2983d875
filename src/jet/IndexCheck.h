#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "PageReader.h"
#include "RowIndexKey.h"
#include "TableDef.h"
#include "TableRows.h"
#include "UsageMap.h"

namespace kelvane::jet {

// The rows of a table by their identity (data page and slot), one bit each.
class RowSet {
public:
    explicit RowSet(std::uint32_t pageCount) : bits_(std::size_t{pageCount} * 256, false) {}
    bool contains(std::uint32_t page, std::uint8_t slot) const {
        const std::size_t at = index(page, slot);
        return at < bits_.size() && bits_[at];
    }
    // False when the row was there already (or lies beyond the file).
    bool insert(std::uint32_t page, std::uint8_t slot) {
        const std::size_t at = index(page, slot);
        if (at >= bits_.size() || bits_[at]) return false;
        bits_[at] = true;
        return true;
    }
    template <class Fn>
    void forEach(Fn&& fn) const {
        for (std::size_t at = 0; at < bits_.size(); ++at)
            if (bits_[at])
                fn(static_cast<std::uint32_t>(at / 256), static_cast<std::uint8_t>(at % 256));
    }

private:
    static std::size_t index(std::uint32_t page, std::uint8_t slot) {
        return std::size_t{page} * 256 + slot;
    }
    std::vector<bool> bits_;
};

// One real index of a table checked against the table's rows: one entry per row (rows whose
// key columns are all null left out when the index ignores nulls), every entry's key equal to
// the key the row's values make, entries in order and all reachable from the root, and no
// two equal keys in a unique index, no null in a required one.
//
// The rows are seen once, in page order, through add(); what they should give is kept as a
// count and a sum of hashes of the entries, so memory does not grow with the table. When the
// index's entries give another count or sum (or when `exact`), its entries are gone through
// again one by one, each against its row, to say which ones are wrong.
class IndexCheck {
public:
    // `name` names the index in faults ("index 'PrimaryKey' of table 'Orders'"). All must
    // outlive the object.
    IndexCheck(const PageReader& file, const TableDef& table, const RealIndexDef& index,
               std::string name);

    // One live row of the table.
    void add(RowPointer id, std::span<const JetField> fields);

    // Walks the index and compares; `rows` reads single rows of the table, `live` holds
    // every live row, `owned` the pages the index's usage map gives it (when it could be
    // read). Returns the faults in plain words.
    std::vector<std::string> finish(TableRows& rows, const RowSet& live, const UsageMap* owned,
                                    bool exact);

    // Whether the keys were compared (false when a column cannot be encoded: another sort
    // order, a deleted column, characters the code tables do not cover).
    bool keysCompared() const noexcept { return encodable_; }
    const std::string& name() const noexcept { return name_; }

private:
    struct Sums {
        std::uint64_t count = 0;
        std::uint64_t entries = 0;
        std::uint64_t pointers = 0;
        bool operator==(const Sums&) const = default;
    };

    std::vector<std::string> entryByEntry(TableRows& rows, const RowSet& live);

    const PageReader& file_;
    const TableDef& table_;
    const RealIndexDef& index_;
    std::string name_;
    RowIndexKey keys_;
    bool encodable_ = true;
    Sums expected_;
    std::vector<std::uint8_t> entry_;
    std::vector<std::string> nullFaults_;
    std::size_t nullRows_ = 0;
};

}  // namespace kelvane::jet
