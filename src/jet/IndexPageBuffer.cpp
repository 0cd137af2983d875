#include "IndexPageBuffer.h"

#include <algorithm>
#include <cstring>

#include "JetFile.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

void put16(std::uint8_t* p, std::size_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

std::uint32_t get16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

std::uint32_t get32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Copies `n` bytes sixteen at a time, writing up to fifteen bytes past them (the target has
// room for that); reads past them only where `end` allows.
inline void copyWide(std::uint8_t* to, const std::uint8_t* from, std::size_t n,
                     const std::uint8_t* end) {
    if (static_cast<std::size_t>(end - from) >= ((n + 15) & ~std::size_t{15})) {
        for (std::size_t i = 0; i < n; i += 16) std::memcpy(to + i, from + i, 16);
    } else {
        std::memcpy(to, from, n);
    }
}

// Copies `n` bytes; most entries are a few bytes long once their prefix is left out, and
// copies of a fixed size are done in place rather than by a call.
inline void copyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        std::memcpy(to, from, n);
    }
}

}  // namespace

IndexPageBuffer::IndexPageBuffer(JetFormat format, bool leaf, std::uint32_t tdef)
    : tdefPage(tdef), format_(format), leaf_(leaf) {}

bool IndexPageBuffer::decode(std::span<const std::uint8_t> page, JetFormat format,
                             std::string& fault) {
    // Taken apart straight into the entries' buffer: a writer decodes a page each time it
    // reads one its cache had let go, so that this is on the path of every row.
    const IndexPageLayout& l = IndexPageLayout::For(format);
    if (page.size() != l.pageSize) {
        fault = "the page has the wrong size";
        return false;
    }
    const std::uint8_t* p = page.data();
    if (p[0] != PageType::IndexNode && p[0] != PageType::IndexLeaf) {
        fault = "it is no index page";
        return false;
    }
    const bool leaf = p[0] == PageType::IndexLeaf;
    const std::size_t prefix = l.prefixSize == 1 ? p[l.prefix] : get16(p + l.prefix);
    const std::size_t pointer = leaf ? 4 : 8;
    const std::size_t capacity = l.pageSize - l.entries;
    const std::uint8_t* bitmap = p + l.bitmap;
    const std::uint8_t* first = p + l.entries;

    // Each set bit of the bitmap closes an entry that many bytes after the entries' start;
    // the bitmap is mostly zeros between them, read eight bytes at a time.
    std::vector<std::uint32_t> ends;
    ends.reserve(256);
    for (std::size_t byte = 0; byte < l.bitmapSize;) {
        if (byte + 8 <= l.bitmapSize) {
            std::uint64_t word;
            std::memcpy(&word, bitmap + byte, 8);
            if (word == 0) {
                byte += 8;
                continue;
            }
        }
        unsigned bits = bitmap[byte];
        while (bits != 0) {
            const std::size_t bit = byte * 8 + static_cast<std::size_t>(__builtin_ctz(bits));
            bits &= bits - 1;
            if (bit == 0 || bit > capacity) {
                fault = "its entry bitmap marks an entry end outside the page";
                return false;
            }
            if (ends.empty() && prefix > bit) {
                fault = "its shared prefix is longer than its first entry";
                return false;
            }
            const std::size_t size = ends.empty() ? bit : bit - ends.back() + prefix;
            if (size < pointer + 1) {
                fault = "entry " + std::to_string(ends.size() + 1) +
                        " is too short for a key and a row";
                return false;
            }
            ends.push_back(static_cast<std::uint32_t>(bit));
        }
        ++byte;
    }

    // Every entry but the first gets the shared prefix back. The copies go sixteen bytes at a
    // time where the page has the bytes to read, into a buffer with room to spare behind.
    const std::size_t total = ends.empty() ? 0 : ends.back() + (ends.size() - 1) * prefix;
    std::vector<std::uint8_t> bytes(total + 16);
    const std::uint8_t* pageEnd = p + page.size();
    std::uint8_t* out = bytes.data();
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (i > 0) {
            copyWide(out, first, prefix, pageEnd);
            out += prefix;
        }
        const std::size_t n = ends[i] - begin;
        copyWide(out, first + begin, n, pageEnd);
        out += n;
        begin = ends[i];
        ends[i] = static_cast<std::uint32_t>(out - bytes.data());
    }
    bytes.resize(total);
    format_ = format;
    leaf_ = leaf;
    tdefPage = get32(p + 4);
    previous = get32(p + l.previous);
    next = get32(p + l.next);
    tail = get32(p + l.tail);
    bytes_ = std::move(bytes);
    ends_ = std::move(ends);
    return true;
}

void IndexPageBuffer::reset(bool leaf) {
    leaf_ = leaf;
    tail = 0;
    bytes_.clear();
    ends_.clear();
}

std::span<const std::uint8_t> IndexPageBuffer::entry(std::size_t i) const {
    return {bytes_.data() + begin(i), ends_[i] - begin(i)};
}

std::span<const std::uint8_t> IndexPageBuffer::keyAndRow(std::size_t i) const {
    const auto e = entry(i);
    return e.first(e.size() - (leaf_ ? 0 : 4));
}

std::span<const std::uint8_t> IndexPageBuffer::key(std::size_t i) const {
    const auto e = entry(i);
    return e.first(e.size() - pointerSize());
}

std::uint32_t IndexPageBuffer::child(std::size_t i) const {
    const std::uint8_t* p = bytes_.data() + ends_[i] - 4;
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void IndexPageBuffer::insert(std::size_t at, std::span<const std::uint8_t> e) {
    const std::size_t from = begin(at);
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(from), e.begin(), e.end());
    ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(at),
                 static_cast<std::uint32_t>(from + e.size()));
    for (std::size_t i = at + 1; i < ends_.size(); ++i)
        ends_[i] += static_cast<std::uint32_t>(e.size());
}

void IndexPageBuffer::erase(std::size_t at) {
    const std::size_t from = begin(at);
    const std::size_t n = ends_[at] - from;
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(from + n));
    ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t i = at; i < ends_.size(); ++i) ends_[i] -= static_cast<std::uint32_t>(n);
}

void IndexPageBuffer::setKeyAndRow(std::size_t i, std::span<const std::uint8_t> keyAndRow) {
    const std::vector<std::uint8_t> replaced = NodeEntry(keyAndRow, child(i));
    erase(i);
    insert(i, replaced);
}

IndexPageBuffer IndexPageBuffer::takeFront(std::size_t count) {
    IndexPageBuffer front(format_, leaf_, tdefPage);
    const std::size_t cut = count == 0 ? 0 : ends_[count - 1];
    front.bytes_.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(cut));
    front.ends_.assign(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(count));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(cut));
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(count));
    for (auto& end : ends_) end -= static_cast<std::uint32_t>(cut);
    return front;
}

std::size_t IndexPageBuffer::lowerBound(std::span<const std::uint8_t> wanted) const {
    std::size_t low = 0;
    std::size_t high = size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (CompareIndexBytes(keyAndRow(mid), wanted) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

std::size_t IndexPageBuffer::prefixOf(std::size_t first, std::size_t last) const {
    if (first == last) return 0;
    const auto a = key(first);
    const auto b = key(last);
    const std::size_t most = layout().prefixSize == 1 ? 0xFF : 0xFFFF;
    std::size_t n = 0;
    const std::size_t limit = std::min({a.size(), b.size(), most});
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

std::size_t IndexPageBuffer::storedSize(std::size_t first, std::size_t end) const {
    if (first >= end) return 0;
    const std::size_t whole = ends_[end - 1] - begin(first);
    return whole - (end - first - 1) * prefixOf(first, end - 1);
}

std::optional<std::size_t> IndexPageBuffer::splitPoint(std::optional<std::size_t> inserted) const {
    const std::size_t n = size();
    if (n < 2) return std::nullopt;
    const std::size_t capacity = layout().capacity();
    auto fitsAt = [&](std::size_t k) {
        return storedSize(0, k) <= capacity && storedSize(k, n) <= capacity;
    };
    // An entry added at the very end of the level (or start) leaves the rest of the page
    // full behind it: such keys come in order.
    if (inserted && *inserted == n - 1 && next == 0 && fitsAt(n - 1)) return n - 1;
    if (inserted && *inserted == 0 && previous == 0 && fitsAt(1)) return 1;
    // Otherwise the cut nearest to half the bytes on each side.
    const std::size_t total = ends_.back();
    std::size_t middle = 1;
    while (middle < n - 1 && ends_[middle - 1] * 2 < total) ++middle;
    for (std::size_t d = 0; d < n; ++d) {
        if (middle >= d && middle - d >= 1 && fitsAt(middle - d)) return middle - d;
        if (middle + d <= n - 1 && fitsAt(middle + d)) return middle + d;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> IndexPageBuffer::NodeEntry(std::span<const std::uint8_t> keyAndRow,
                                                     std::uint32_t child) {
    std::vector<std::uint8_t> e(keyAndRow.begin(), keyAndRow.end());
    e.push_back(static_cast<std::uint8_t>(child >> 24));
    e.push_back(static_cast<std::uint8_t>(child >> 16));
    e.push_back(static_cast<std::uint8_t>(child >> 8));
    e.push_back(static_cast<std::uint8_t>(child));
    return e;
}

void IndexPageBuffer::encode(std::vector<std::uint8_t>& page) const {
    const IndexPageLayout& l = layout();
    if (!fits()) throw WriteError("an index page would hold more entries than fit on it");
    page.assign(l.pageSize, 0);
    std::uint8_t* p = page.data();
    p[0] = leaf_ ? PageType::IndexLeaf : PageType::IndexNode;
    p[1] = 0x01;
    put32(p + 4, tdefPage);
    put32(p + l.previous, previous);
    put32(p + l.next, next);
    put32(p + l.tail, leaf_ ? 0 : tail);
    const std::size_t prefix = prefixOf(0, empty() ? 0 : size() - 1);
    if (l.prefixSize == 1)
        p[l.prefix] = static_cast<std::uint8_t>(prefix);
    else
        put16(p + l.prefix, prefix);
    p[l.nodeMark] = leaf_ ? 0 : 1;
    // The first entry whole, every other one without the shared prefix.
    std::uint8_t* out = p + l.entries;
    std::uint8_t* bitmap = p + l.bitmap;
    // Locals, so that the page's bytes written are not taken to change the entries.
    const std::uint8_t* in = bytes_.data();
    const std::uint32_t* ends = ends_.data();
    const std::size_t count = ends_.size();
    std::size_t at = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t skip = i == 0 ? 0 : prefix;
        const std::size_t end = ends[i];
        const std::size_t n = end - from - skip;
        copyShort(out + at, in + from + skip, n);
        at += n;
        from = end;
        bitmap[at >> 3] |= static_cast<std::uint8_t>(1u << (at & 7));
    }
    put16(p + 2, l.pageSize - l.entries - at);
}

}  // namespace kelvane::jet
