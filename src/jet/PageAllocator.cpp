/*
 * Adds pages at the end of the file and gives pages back, keeping the free bits of the global map
 * in step. Both entry points change the page itself first and then go through one helper, which
 * handles a map held inline in its row and a map that points to separate bitmap pages. Pages
 * marked free are not searched for reuse here: a new page comes from extending the store.
 */
#include "PageAllocator.h"

#include <algorithm>
#include <vector>

#include "DataPageWriter.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

constexpr std::uint32_t kGlobalMapPage = 1;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void setBit(std::uint8_t* bitmap, std::uint64_t bit, bool on) {
    if (on)
        bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    else
        bitmap[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
}

// Marks `page` free or in use in the global map.
void markPage(PageStore& store, std::uint32_t page, bool free) {
    DataPageWriter map(store.layout());
    map.load(store.page(kGlobalMapPage));
    if (map.rowCount() == 0) return;
    std::span<std::uint8_t> row = map.row(0);
    if (row.size() >= 5 && row[0] == 0x00) {
        const std::uint32_t start = le32(&row[1]);
        if (page < start) return;
        const std::uint64_t bit = page - start;
        if (bit < std::uint64_t{row.size() - 5} * 8) {
            setBit(&row[5], bit, free);
            store.write(kGlobalMapPage, map.bytes());
            return;
        }
        // Beyond the map's range a page counts as free already.
        if (free) return;
        // Access grows the map four bytes (32 pages) at a time; the pages the longer row
        // covers beyond the file's end are free, those before it in use.
        const std::size_t bytes = ((bit + 32) / 32) * 4;
        // For bit 100 the row grows to 16 bitmap bytes, which cover bits 0 to 127.
        std::vector<std::uint8_t> grown(row.begin(), row.end());
        grown.resize(5 + bytes, 0);
        for (std::uint64_t b = std::uint64_t{row.size() - 5} * 8; b < bytes * 8; ++b)
            setBit(&grown[5], b, start + b >= store.pageCount());
        setBit(&grown[5], bit, false);
        if (map.replace(0, grown)) store.write(kGlobalMapPage, map.bytes());
        return;
    }
    if (row.empty() || row[0] != 0x01) return;
    const std::uint32_t perPage = (store.pageSize() - 4) * 8;
    // With 4096-byte pages each bitmap page covers 4092 * 8 = 32736 pages, so page 40000 uses the
    // second pointer, at byte 5 of the row, and bit 7264.
    const std::size_t at = 1 + 4 * std::size_t{page / perPage};
    if (at + 4 > row.size()) return;
    const std::uint32_t bitmapPage = le32(&row[at]);
    if (bitmapPage == 0 || bitmapPage >= store.pageCount()) return;
    const Page bitmap = store.page(bitmapPage);
    if (bitmap.type() != PageType::UsageBitmap) return;
    std::vector<std::uint8_t> bytes(bitmap.bytes().begin(), bitmap.bytes().end());
    setBit(&bytes[4], page % perPage, free);
    store.write(bitmapPage, bytes);
}

}  // namespace

std::uint32_t AllocatePage(PageStore& store) {
    // The store must grow first: markPage compares against a page count that already includes the
    // new page.
    const std::uint32_t page = store.extend();
    markPage(store, page, false);
    return page;
}

void FreePage(PageStore& store, std::uint32_t page) {
    // Pages 0 to 2 hold the header, the global map and the catalog, so they are refused.
    if (page <= 2 || page >= store.pageCount())
        throw WriteError("page " + std::to_string(page) + " cannot be given back");
    const Page old = store.page(page);
    std::vector<std::uint8_t> bytes(old.bytes().begin(), old.bytes().end());
    std::fill(bytes.begin(), bytes.begin() + 4, 0);
    store.write(page, bytes);
    markPage(store, page, true);
}

}  // namespace kelvane::jet
