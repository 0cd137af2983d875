#pragma once

#include <cstdint>

#include "PageReader.h"

namespace kelvane::jet {

// Flags in the high bits of a row's entry in a data page's offset table.
namespace RowFlag {
enum : std::uint16_t {
    // Alone: the row is the moved data of a row whose header lives elsewhere.
    NotHeader = 0x8000,
    // Alone: the row moved; its extent starts with a pointer to its data.
    Moved = 0x4000,
    Deleted = 0x8000 | 0x4000,
};
}

// Where one row lies on its page: bytes [start, end), and its flags.
struct RowExtent {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint16_t flags = 0;

    std::size_t length() const { return end - start; }
    bool deleted() const { return (flags & RowFlag::Deleted) == RowFlag::Deleted; }
    bool moved() const { return (flags & RowFlag::Deleted) == RowFlag::Moved; }
    bool notHeader() const { return (flags & RowFlag::Deleted) == RowFlag::NotHeader; }
};

// A data page (table rows, long values or usage maps) with its row offset table checked.
class DataPage {
public:
    // Throws ReadError when the page is no data page or its row count cannot be right.
    DataPage(Page page, const JetLayout& layout);

    const Page& page() const { return page_; }
    std::uint32_t number() const { return page_.number(); }
    // The owner field: the table definition's page, 'LVAL' on long-value pages.
    std::uint32_t owner() const { return page_.u32(4); }
    bool longValuePage() const { return owner() == 0x4C41564C; }
    std::uint16_t freeSpace() const { return page_.u16(2); }
    unsigned rowCount() const { return rows_; }
    // The offset of the first byte after the row offset table.
    std::size_t rowsStart() const { return tableAt_ + 2 * rows_; }

    // Row `row`'s extent; throws ReadError when it lies outside the page's row area or
    // overlaps the row before it.
    RowExtent extent(unsigned row) const;

private:
    Page page_;
    std::size_t tableAt_;
    unsigned rows_;
};

}  // namespace kelvane::jet
