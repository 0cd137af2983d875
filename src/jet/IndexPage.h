#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "JetHeader.h"

namespace kelvane::jet {

// Where the parts of an index page lie, Jet 3 and Jet 4.
struct IndexPageLayout {
    std::size_t pageSize;
    std::size_t previous;
    std::size_t next;
    std::size_t tail;
    std::size_t prefix;
    std::size_t prefixSize;  // Jet 3: one byte, Jet 4: two
    std::size_t nodeMark;    // 1 on intermediate pages, 0 on leaves
    std::size_t bitmap;
    std::size_t bitmapSize;
    std::size_t entries;

    // The most bytes of entries a page holds: what the bitmap can mark and the page can hold.
    std::size_t capacity() const noexcept {
        return std::min(pageSize - entries, bitmapSize * 8);
    }
    static const IndexPageLayout& For(JetFormat format) noexcept;
};

// One entry of an index page, with the page's shared prefix put back: the key bytes, the row
// it stands for (data page and slot) and, on an intermediate page, the child page.
struct IndexEntry {
    std::span<const std::uint8_t> key;
    // Key and row pointer: what a parent's entry copies of its child's last entry, and what
    // entries are ordered by.
    std::span<const std::uint8_t> keyAndRow;
    std::uint32_t dataPage = 0;
    std::uint8_t slot = 0;
    std::uint32_t child = 0;
};

// An index page (type 0x03 intermediate, 0x04 leaf) taken apart. The entries point into the
// page object's own buffer: they stay valid while it lives and is not parsed again.
class IndexPage {
public:
    // Parses `bytes` (one whole page) of a Jet 3 or Jet 4 file. Returns false, with `fault` in
    // plain words, when the page is no index page or its header, bitmap or entries do not fit.
    bool parse(std::span<const std::uint8_t> bytes, JetFormat format, std::string& fault);

    bool leaf() const noexcept { return leaf_; }
    std::uint16_t freeSpace() const noexcept { return freeSpace_; }
    // What the free-space count should be, from where the entries end.
    std::uint32_t expectedFreeSpace() const noexcept { return expectedFreeSpace_; }
    std::uint32_t tdefPage() const noexcept { return tdefPage_; }
    std::uint32_t previous() const noexcept { return previous_; }
    std::uint32_t next() const noexcept { return next_; }
    // The last child of an intermediate page, which has no entry of its own (0: none).
    std::uint32_t tail() const noexcept { return tail_; }
    std::size_t prefixSize() const noexcept { return prefix_; }
    const std::vector<IndexEntry>& entries() const noexcept { return entries_; }

private:
    bool leaf_ = true;
    std::uint16_t freeSpace_ = 0;
    std::uint32_t expectedFreeSpace_ = 0;
    std::uint32_t tdefPage_ = 0;
    std::uint32_t previous_ = 0;
    std::uint32_t next_ = 0;
    std::uint32_t tail_ = 0;
    std::size_t prefix_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<IndexEntry> entries_;
};

// Where index entries compare: as unsigned bytes, a proper prefix first.
int CompareIndexBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The pages of a file: the bytes of page `number` (decoded), or an empty span when the file has
// no such page.
using PageSource = std::function<std::span<const std::uint8_t>(std::uint32_t number)>;

// What a walk of one index's tree found wrong, in plain words with the page.
struct IndexWalkResult {
    std::vector<std::string> faults;
    std::uint64_t entries = 0;
    std::uint32_t pages = 0;
};

// Walks one index from its root page, calling `entry` for each leaf entry in tree order. Each
// page is visited at most once; the tree is checked as it goes: page kinds and headers, the
// table the pages belong to, entry order within and across pages, every child within the bounds
// its parent gives and ending in the entry its parent holds for it, the free-space counts, and
// the leaf chain (previous and next links from the first leaf to the last). A page that cannot
// be taken apart is recorded and what lies below it skipped, and the walk stops at a depth no
// real index reaches; it never throws for damage.
// `page`, when given, is called with the number of each index page the walk reaches.
IndexWalkResult WalkIndex(const PageSource& pages, std::uint32_t pageCount, std::uint32_t root,
                          std::uint32_t tdefPage, JetFormat format,
                          const std::function<void(const IndexEntry&)>& entry,
                          const std::function<void(std::uint32_t)>& page = {});

}  // namespace kelvane::jet
