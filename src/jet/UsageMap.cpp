#include "UsageMap.h"

#include <algorithm>
#include <unordered_set>

#include "DataPage.h"

namespace kelvane::jet {

namespace {

// Adds the pages of the set bits of `bitmap`, bit j of byte i standing for page
// `first + 8i + j`.
void addBits(std::span<const std::uint8_t> bitmap, std::uint64_t first, std::uint32_t pageCount,
             UsageMap& map) {
    for (std::size_t i = 0; i < bitmap.size(); ++i) {
        const std::uint8_t b = bitmap[i];
        if (b == 0) continue;
        for (int j = 0; j < 8; ++j) {
            if (!(b & (1u << j))) continue;
            const std::uint64_t page = first + 8 * i + static_cast<unsigned>(j);
            if (page < pageCount)
                map.pages.push_back(static_cast<std::uint32_t>(page));
            else
                ++map.pagesBeyondEnd;
        }
    }
}

}  // namespace

bool UsageMap::contains(std::uint32_t page) const {
    return std::binary_search(pages.begin(), pages.end(), page);
}

UsageMap ReadUsageMap(const PageReader& file, std::uint32_t reference) {
    UsageMap map;
    map.rowPage = reference >> 8;
    map.row = reference & 0xFF;
    const DataPage page(file.page(map.rowPage), file.layout());
    const RowExtent e = page.extent(map.row);
    if (e.length() < 1) page.page().damaged("a usage map is empty");
    const auto row = page.page().slice(e.start, e.length());
    if (row[0] == 0x00) {
        if (row.size() < 5) page.page().damaged("an inline usage map is cut short");
        const std::uint32_t start =
            row[1] | (row[2] << 8) | (row[3] << 16) | (static_cast<std::uint32_t>(row[4]) << 24);
        addBits(row.subspan(5), start, file.pageCount(), map);
    } else if (row[0] == 0x01) {
        map.kind = UsageMap::Kind::Reference;
        const std::uint64_t perPage = (std::uint64_t{file.pageSize()} - 4) * 8;
        std::unordered_set<std::uint32_t> seen;
        for (std::size_t k = 0; 1 + 4 * k + 4 <= row.size(); ++k) {
            const std::size_t at = 1 + 4 * k;
            const std::uint32_t bitmapPage = row[at] | (row[at + 1] << 8) | (row[at + 2] << 16) |
                                             (static_cast<std::uint32_t>(row[at + 3]) << 24);
            map.bitmapPages.push_back(bitmapPage);
            if (bitmapPage == 0) continue;
            if (k * perPage >= file.pageCount()) continue;
            if (!seen.insert(bitmapPage).second)
                page.page().damaged("a usage map names one bitmap page twice");
            const Page bitmap = file.page(bitmapPage);
            if (bitmap.type() != PageType::UsageBitmap)
                bitmap.damaged("a usage map points to a page that is no bitmap");
            addBits(bitmap.bytes().subspan(4), k * perPage, file.pageCount(), map);
        }
    } else {
        page.page().damaged("a usage map is of an unknown kind");
    }
    // The bits come in ascending order except across overlapping bitmap pages.
    std::sort(map.pages.begin(), map.pages.end());
    map.pages.erase(std::unique(map.pages.begin(), map.pages.end()), map.pages.end());
    return map;
}

bool UsageMapContains(const PageReader& file, std::uint32_t reference, std::uint32_t page) {
    const DataPage data(file.page(reference >> 8), file.layout());
    const RowExtent e = data.extent(reference & 0xFF);
    const auto row = data.page().slice(e.start, e.length());
    if (row.empty()) data.page().damaged("a usage map is empty");
    if (row[0] == 0x00) {
        if (row.size() < 5) data.page().damaged("an inline usage map is cut short");
        const std::uint32_t start =
            row[1] | (row[2] << 8) | (row[3] << 16) | (static_cast<std::uint32_t>(row[4]) << 24);
        if (page < start) return false;
        const std::uint64_t bit = page - start;
        if (bit >= std::uint64_t{row.size() - 5} * 8) return false;
        return (row[5 + bit / 8] >> (bit % 8)) & 1;
    }
    if (row[0] != 0x01) data.page().damaged("a usage map is of an unknown kind");
    const std::uint32_t perPage = (file.pageSize() - 4) * 8;
    const std::size_t at = 1 + 4 * std::size_t{page / perPage};
    if (at + 4 > row.size()) return false;
    const std::uint32_t bitmapPage = row[at] | (row[at + 1] << 8) | (row[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(row[at + 3]) << 24);
    if (bitmapPage == 0) return false;
    const Page bitmap = file.page(bitmapPage);
    if (bitmap.type() != PageType::UsageBitmap)
        bitmap.damaged("a usage map points to a page that is no bitmap");
    const std::uint32_t bit = page % perPage;
    return (bitmap.u8(4 + bit / 8) >> (bit % 8)) & 1;
}

UsageMap ReadFreePages(const PageReader& file) { return ReadUsageMap(file, 1u << 8); }

}  // namespace kelvane::jet
