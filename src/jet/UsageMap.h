#pragma once

#include <cstdint>
#include <vector>

#include "PageReader.h"

namespace kelvane::jet {

// Where a usage map's row is, as a table definition refers to it: 4 bytes, the row number and
// then the page in 24 bits (row | page << 8 as a little-endian integer).
struct MapReference {
    std::uint8_t row = 0;
    std::uint32_t page = 0;

    static MapReference From(std::uint32_t stored) {
        return {static_cast<std::uint8_t>(stored & 0xFF), stored >> 8};
    }
    std::uint32_t stored() const { return row | (page << 8); }
    friend bool operator==(const MapReference&, const MapReference&) = default;
};

// A set of page numbers as a usage map stores it: inline (a start page and a bitmap in the
// map's own row) or by reference (bitmap pages, each covering a fixed range of pages).
struct UsageMap {
    enum class Kind { Inline, Reference };
    Kind kind = Kind::Inline;
    // The pages in the map that exist in the file, ascending.
    std::vector<std::uint32_t> pages;
    // Set bits for pages at or beyond the end of the file (the global map marks them free).
    std::uint64_t pagesBeyondEnd = 0;
    // The bitmap pages of a reference map, 0 for those not allocated.
    std::vector<std::uint32_t> bitmapPages;
    // Where the map's row is.
    std::uint32_t rowPage = 0;
    unsigned row = 0;

    bool contains(std::uint32_t page) const;
};

// Reads the map at `reference` (row | page << 8). Throws ReadError.
UsageMap ReadUsageMap(const PageReader& file, std::uint32_t reference);

// Whether the map at `reference` holds `page`, without reading the whole set.
bool UsageMapContains(const PageReader& file, std::uint32_t reference, std::uint32_t page);

// The file's global map (row 0 of page 1): here a set bit means the page is free, and the
// pages beyond the map's range count as free too.
UsageMap ReadFreePages(const PageReader& file);

}  // namespace kelvane::jet
