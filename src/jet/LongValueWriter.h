#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "DataPageWriter.h"
#include "PageStore.h"
#include "TableDef.h"

namespace kelvane::jet {

// Writes the Memo and OLE values of one table, in the three forms Access stores them: inline
// in the row (short values), as one row of a long-value (LVAL) page, or chained over LVAL
// pages, each piece pointing to the next. LVAL pages are taken from the column's free-space
// map while they have room, otherwise new ones are added to both of the column's maps. An old
// value written over is freed: its LVAL rows deleted and their room given back.
class LongValueWriter {
public:
    // The most data one LVAL row takes: a whole page's room less a little (Access's sizes).
    static constexpr std::size_t kSinglePageJet4 = 4076;
    static constexpr std::size_t kSinglePageJet3 = 2036;
    // Values this short stay in the row when it has room for them.
    static constexpr std::size_t kMaxInline = 64;

    // Both must outlive the object.
    LongValueWriter(PageStore& store, const TableDef& table);

    // Writes `data` as the value of `column` and sets `reference` to what the row holds for
    // it: the 12-byte header, followed by the data when it stays inline (when `rowRoom`, the
    // bytes the row can still take beyond the header, allows). Throws WriteError.
    void write(const ColumnDef& column, std::span<const std::uint8_t> data, std::size_t rowRoom,
               std::vector<std::uint8_t>& reference);

    // Frees the value whose row reference (header first) is `reference`. Throws ReadError when
    // it points to something that is no long value.
    void free(const ColumnDef& column, std::span<const std::uint8_t> reference);

    // Whether two references stand for the same stored value (the header and inline data
    // alike), so that a value written over with itself keeps its pages.
    static bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

private:
    struct Column {
        bool located = false;
        std::uint32_t current = 0;  // the LVAL page new rows go to, 0 for none yet
    };
    Column& state(const ColumnDef& column);
    // Adds one LVAL row for `column`; returns its row pointer as stored (row | page << 8).
    std::uint32_t addRow(const ColumnDef& column, std::span<const std::uint8_t> bytes);
    std::uint32_t newPage(const ColumnDef& column);
    void deleteRow(const ColumnDef& column, std::uint32_t pointer, std::uint32_t* next);

    PageStore& store_;
    const TableDef& table_;
    std::size_t singlePage_;
    std::unordered_map<int, Column> columns_;
    DataPageWriter page_;
    std::vector<std::uint8_t> chunk_;
};

}  // namespace kelvane::jet
