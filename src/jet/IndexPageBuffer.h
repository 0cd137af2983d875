#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "IndexPage.h"
#include "JetHeader.h"

namespace kelvane::jet {

// An index page held for changing: its links and its entries whole (the page's shared prefix
// put back), encoded again as a page with the prefix recomputed, the entry bitmap and the
// free-space count. Entries are the stored ones: key bytes, the row's data page (24-bit
// big-endian) and slot, and on an intermediate page the child page (32-bit big-endian).
class IndexPageBuffer {
public:
    IndexPageBuffer() = default;
    // An empty page of the index whose table definition starts at `tdefPage`.
    IndexPageBuffer(JetFormat format, bool leaf, std::uint32_t tdefPage);

    // Takes `page` (one whole page) apart; false with `fault` in plain words when it is no
    // index page or does not hold together.
    bool decode(std::span<const std::uint8_t> page, JetFormat format, std::string& fault);
    // The whole page: header, bitmap, entries and zeros after them.
    void encode(std::vector<std::uint8_t>& page) const;

    bool leaf() const noexcept { return leaf_; }
    // Turns the page into an empty leaf or intermediate page, its links kept.
    void reset(bool leaf);

    std::uint32_t tdefPage = 0;
    std::uint32_t previous = 0;
    std::uint32_t next = 0;
    // An intermediate page's last child, which has no entry of its own (0: none).
    std::uint32_t tail = 0;

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    // Entry `i` whole, its key and row pointer, and its key alone.
    std::span<const std::uint8_t> entry(std::size_t i) const;
    std::span<const std::uint8_t> keyAndRow(std::size_t i) const;
    std::span<const std::uint8_t> key(std::size_t i) const;
    // The child page of entry `i` of an intermediate page.
    std::uint32_t child(std::size_t i) const;

    void insert(std::size_t at, std::span<const std::uint8_t> entry);
    void erase(std::size_t at);
    // Gives entry `i` of an intermediate page another key and row, its child kept.
    void setKeyAndRow(std::size_t i, std::span<const std::uint8_t> keyAndRow);
    // Moves the first `count` entries out into a new page of the same kind and table (no
    // links, no tail).
    IndexPageBuffer takeFront(std::size_t count);

    // The first entry whose key and row are not less than `keyAndRow` (size() when none).
    std::size_t lowerBound(std::span<const std::uint8_t> keyAndRow) const;

    // The bytes the entries take on the page, the shared prefix left out of all but the
    // first; and whether they fit.
    std::size_t storedSize() const noexcept { return storedSize(0, size()); }
    bool fits() const noexcept { return storedSize() <= layout().capacity(); }

    // Where to cut an overfull page: the entries before it go to a new page, those from it
    // stay, and both parts fit. `inserted`, the entry just added, moves the cut to the page's
    // edge when the entry came at the end (or start) of the whole level, so that keys that
    // only grow (or only fall) leave full pages behind. Nothing when no cut makes both fit.
    std::optional<std::size_t> splitPoint(std::optional<std::size_t> inserted) const;

    // An intermediate page's entry: `keyAndRow` and the child page.
    static std::vector<std::uint8_t> NodeEntry(std::span<const std::uint8_t> keyAndRow,
                                               std::uint32_t child);

private:
    const IndexPageLayout& layout() const noexcept { return IndexPageLayout::For(format_); }
    std::size_t pointerSize() const noexcept { return leaf_ ? 4 : 8; }
    std::size_t begin(std::size_t i) const noexcept { return i == 0 ? 0 : ends_[i - 1]; }
    // The shared prefix of entries `first` and `last`, as the page would store it.
    std::size_t prefixOf(std::size_t first, std::size_t last) const;
    std::size_t storedSize(std::size_t first, std::size_t end) const;

    JetFormat format_ = JetFormat::Jet4;
    bool leaf_ = true;
    // The entries back to back, and where each ends.
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> ends_;
};

}  // namespace kelvane::jet
