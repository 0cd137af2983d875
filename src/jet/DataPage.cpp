/*
 * Checks a data page's row count on construction and works out where each row lies from the offset
 * table.
 */
#include "DataPage.h"

namespace kelvane::jet {

namespace {
constexpr std::uint16_t kOffsetMask = 0x1FFF;
}

DataPage::DataPage(Page page, const JetLayout& layout) : page_(std::move(page)) {
    if (page_.type() != PageType::Data) page_.damaged("a data page was expected");
    tableAt_ = layout.dataRowCountAt + 2;
    rows_ = page_.u16(layout.dataRowCountAt);
    if (tableAt_ + 2 * std::size_t{rows_} > page_.size())
        page_.damaged("a data page has a bad row count");
}

RowExtent DataPage::extent(unsigned row) const {
    if (row >= rows_) page_.damaged("a row number is past its page's rows");
    RowExtent e;
    const std::uint16_t entry = page_.u16(tableAt_ + 2 * row);
    // The low 13 bits are the offset and the rest are flags: 0x4F00 splits into flag 0x4000 and
    // start 0x0F00.
    e.flags = entry & ~kOffsetMask;
    e.start = entry & kOffsetMask;
    // Rows fill the page from its end downwards, so a row ends where the one before it starts. On
    // a 4096-byte page with starts 4000 and 3900, row 0 is [4000, 4096) and row 1 is [3900, 4000).
    e.end = row == 0 ? page_.size() : page_.u16(tableAt_ + 2 * (row - 1)) & kOffsetMask;
    if (e.start < rowsStart() || e.start > e.end || e.end > page_.size())
        page_.damaged("a row offset is out of its page");
    return e;
}

}  // namespace kelvane::jet
