#include "UsageMapWriter.h"

#include <algorithm>
#include <vector>

#include "DataPageWriter.h"
#include "PageAllocator.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
bool bitOf(const std::uint8_t* bitmap, std::uint64_t bit) {
    return (bitmap[bit / 8] >> (bit % 8)) & 1;
}
void setBit(std::uint8_t* bitmap, std::uint64_t bit, bool on) {
    if (on)
        bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    else
        bitmap[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
}

std::uint32_t perBitmapPage(const PageStore& store) { return (store.pageSize() - 4) * 8; }

[[noreturn]] void cannotHold(std::uint32_t page) {
    throw WriteError("a usage map cannot hold page " + std::to_string(page) +
                     ": the file is larger than its map can cover");
}

// Sets (or clears) the bit of `page` in a map by reference whose row is `row`; a missing
// bitmap page is allocated when a bit is to be set. Returns whether the row changed.
bool setReferenced(PageStore& store, std::span<std::uint8_t> row, std::uint32_t page, bool on) {
    const std::uint32_t perPage = perBitmapPage(store);
    const std::size_t at = 1 + 4 * std::size_t{page / perPage};
    if (at + 4 > row.size()) {
        if (!on) return false;
        cannotHold(page);
    }
    std::uint32_t bitmapPage = le32(&row[at]);
    bool rowChanged = false;
    std::vector<std::uint8_t> bytes;
    if (bitmapPage == 0) {
        if (!on) return false;
        bitmapPage = AllocatePage(store);
        bytes.assign(store.pageSize(), 0);
        bytes[0] = PageType::UsageBitmap;
        bytes[1] = 0x01;
        put32(&row[at], bitmapPage);
        rowChanged = true;
    } else {
        const Page bitmap = store.page(bitmapPage);
        if (bitmap.type() != PageType::UsageBitmap)
            bitmap.damaged("a usage map points to a page that is no bitmap");
        if (bitOf(bitmap.bytes().data() + 4, page % perPage) == on) return false;
        bytes.assign(bitmap.bytes().begin(), bitmap.bytes().end());
    }
    setBit(&bytes[4], page % perPage, on);
    store.write(bitmapPage, bytes);
    return rowChanged;
}

// The row of `map` on its page, which `writer` holds for changing: checked to be a reference
// map (first byte 1) or a whole inline one (first byte 0). Throws ReadError otherwise.
std::span<std::uint8_t> mapRow(PageStore& store, MapReference map, DataPageWriter& writer) {
    writer.load(store.page(map.page));
    if (map.row >= writer.rowCount())
        store.page(map.page).damaged("a usage map's row is past its page's rows");
    const std::span<std::uint8_t> row = writer.row(map.row);
    if (row.empty()) store.page(map.page).damaged("a usage map is empty");
    if (row[0] == 0x01) return row;
    if (row[0] != 0x00) store.page(map.page).damaged("a usage map is of an unknown kind");
    if (row.size() < 5) store.page(map.page).damaged("an inline usage map is cut short");
    return row;
}

}  // namespace

void AddToUsageMap(PageStore& store, MapReference map, std::uint32_t page) {
    DataPageWriter writer(store.layout());
    const std::span<std::uint8_t> row = mapRow(store, map, writer);
    if (row[0] == 0x01) {
        if (setReferenced(store, row, page, true)) store.write(map.page, writer.bytes());
        return;
    }
    const std::uint32_t start = le32(&row[1]);
    const std::uint64_t bits = std::uint64_t{row.size() - 5} * 8;
    if (page >= start && page - start < bits) {
        if (bitOf(&row[5], page - start)) return;
        setBit(&row[5], page - start, true);
        store.write(map.page, writer.bytes());
        return;
    }
    std::vector<std::uint32_t> pages;
    for (std::uint64_t b = 0; b < bits; ++b)
        if (bitOf(&row[5], b)) pages.push_back(static_cast<std::uint32_t>(start + b));
    pages.push_back(page);
    const std::uint32_t low = *std::min_element(pages.begin(), pages.end()) & ~7u;
    const std::uint32_t high = *std::max_element(pages.begin(), pages.end());
    if (high - low < bits) {
        // Re-based: the same bitmap length, from a start that covers them all.
        put32(&row[1], low);
        std::fill(row.begin() + 5, row.end(), 0);
        for (const std::uint32_t p : pages) setBit(&row[5], p - low, true);
        store.write(map.page, writer.bytes());
        return;
    }
    // Promoted: the row becomes a list of bitmap pages, each covering a fixed range.
    const std::uint32_t perPage = perBitmapPage(store);
    for (const std::uint32_t p : pages)
        if (1 + 4 * std::size_t{p / perPage} + 4 > row.size()) cannotHold(p);
    row[0] = 0x01;
    std::fill(row.begin() + 1, row.end(), 0);
    for (const std::uint32_t p : pages) setReferenced(store, row, p, true);
    store.write(map.page, writer.bytes());
}

void RemoveFromUsageMap(PageStore& store, MapReference map, std::uint32_t page) {
    DataPageWriter writer(store.layout());
    const std::span<std::uint8_t> row = mapRow(store, map, writer);
    if (row[0] == 0x01) {
        setReferenced(store, row, page, false);
        return;
    }
    const std::uint32_t start = le32(&row[1]);
    if (page < start || page - start >= std::uint64_t{row.size() - 5} * 8) return;
    if (!bitOf(&row[5], page - start)) return;
    setBit(&row[5], page - start, false);
    store.write(map.page, writer.bytes());
}

}  // namespace kelvane::jet
