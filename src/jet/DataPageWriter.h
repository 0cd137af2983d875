#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "DataPage.h"
#include "PageReader.h"

namespace kelvane::jet {

// The bytes of one data page (table rows, long values or usage maps) being changed: rows
// added at the end of its offset table, written over in place, given another length, and
// their flags set. Rows stay packed from the end of the page down, in slot order, and the
// page's free-space count is kept exact (the page size less the header, the offset table and
// every row's bytes), as Access keeps it.
class DataPageWriter {
public:
    // The largest number of rows on one page: a row pointer keeps one byte for the row.
    static constexpr unsigned kMaxRows = 255;

    explicit DataPageWriter(const JetLayout& layout);

    // Starts from the bytes of `page` (a data page; throws ReadError otherwise). The buffer
    // is reused from page to page.
    void load(const Page& page);
    // Starts an empty data page owned by `owner` (a table definition's page, or 'LVAL').
    void start(std::uint32_t number, std::uint32_t owner);

    std::uint32_t number() const noexcept { return number_; }
    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    unsigned rowCount() const;
    std::uint32_t owner() const;
    std::size_t freeSpace() const;
    RowExtent extent(unsigned row) const;
    // The bytes of row `row`, to be written over in place.
    std::span<std::uint8_t> row(unsigned row);

    // Whether a new row of `length` bytes fits: its bytes and its offset-table entry.
    bool fits(std::size_t length) const;
    // Adds a row (it must fit) with `flags` on its offset-table entry; returns its slot.
    unsigned add(std::span<const std::uint8_t> bytes, std::uint16_t flags = 0);
    // Gives row `row` the bytes `bytes`, of any length, moving the rows after it; false (the
    // page unchanged) when the page has no room for the longer row.
    bool replace(unsigned row, std::span<const std::uint8_t> bytes);
    // Sets the flags of row `row`'s offset-table entry.
    void setFlags(unsigned row, std::uint16_t flags);

private:
    std::size_t tableAt() const noexcept { return layout_.dataRowCountAt + 2; }
    std::uint16_t entry(unsigned row) const;
    void setEntry(unsigned row, std::uint16_t value);
    // Where the lowest row starts (the page's end when it has none).
    std::size_t rowsLow() const;
    void updateFreeSpace();

    JetLayout layout_;
    std::uint32_t number_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kelvane::jet
