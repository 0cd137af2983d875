/*
 * Edits one data page inside a byte buffer; the header fields, offset table and row positions are
 * read back from those bytes when needed instead of being mirrored in members. load() or start()
 * must fill the buffer before the other methods index into it. add() and replace() place the row
 * bytes, then the offset-table entries, and recompute the free-space field last, while setFlags()
 * and row() change no length and so need no recount.
 */
#include "DataPageWriter.h"

#include <algorithm>
#include <cstring>

#include "ReadError.h"

namespace kelvane::jet {

namespace {
// An offset-table entry keeps the row's start in its low 13 bits and flags in the three above.
// Offsets reach 8191, so an empty first row can start at 4096, the very end of a 4096-byte page.
constexpr std::uint16_t kOffsetMask = 0x1FFF;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
}  // namespace

DataPageWriter::DataPageWriter(const JetLayout& layout) : layout_(layout) {
    bytes_.reserve(layout_.pageSize);
}

void DataPageWriter::load(const Page& page) {
    // Checks the page's kind and row count as the reader does.
    const DataPage checked(page, layout_);
    // Reached once the check has passed, so a page that is refused leaves the earlier contents as
    // they were.
    number_ = page.number();
    bytes_.assign(page.bytes().begin(), page.bytes().end());
}

void DataPageWriter::start(std::uint32_t number, std::uint32_t owner) {
    number_ = number;
    bytes_.assign(layout_.pageSize, 0);
    bytes_[0] = PageType::Data;
    bytes_[1] = 0x01;
    put32(&bytes_[4], owner);
    updateFreeSpace();
}

unsigned DataPageWriter::rowCount() const {
    return bytes_[layout_.dataRowCountAt] | (bytes_[layout_.dataRowCountAt + 1] << 8);
}

std::uint32_t DataPageWriter::owner() const {
    return bytes_[4] | (bytes_[5] << 8) | (bytes_[6] << 16) |
           (static_cast<std::uint32_t>(bytes_[7]) << 24);
}

std::size_t DataPageWriter::freeSpace() const { return bytes_[2] | (bytes_[3] << 8); }

std::uint16_t DataPageWriter::entry(unsigned row) const {
    const std::size_t at = tableAt() + 2 * row;
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
}

void DataPageWriter::setEntry(unsigned row, std::uint16_t value) {
    put16(&bytes_[tableAt() + 2 * row], value);
}

RowExtent DataPageWriter::extent(unsigned row) const {
    RowExtent e;
    const std::uint16_t v = entry(row);
    e.flags = v & ~kOffsetMask;
    e.start = v & kOffsetMask;
    // A row ends where the one before it starts: with starts 4050 and 4000 on a 4096-byte page,
    // row 0 has 46 bytes and row 1 has 50.
    e.end = row == 0 ? bytes_.size() : (entry(row - 1) & kOffsetMask);
    if (e.start > e.end || e.end > bytes_.size() || e.start < tableAt() + 2 * rowCount())
        throw ReadError("a row offset is out of its page, page " + std::to_string(number_));
    return e;
}

std::span<std::uint8_t> DataPageWriter::row(unsigned row) {
    const RowExtent e = extent(row);
    return std::span(bytes_).subspan(e.start, e.length());
}

std::size_t DataPageWriter::rowsLow() const {
    const unsigned n = rowCount();
    return n == 0 ? bytes_.size() : (entry(n - 1) & kOffsetMask);
}

void DataPageWriter::updateFreeSpace() {
    const std::size_t used = tableAt() + 2 * std::size_t{rowCount()};
    const std::size_t low = rowsLow();
    put16(&bytes_[2], static_cast<std::uint32_t>(low > used ? low - used : 0));
}

bool DataPageWriter::fits(std::size_t length) const {
    // The new row's own two-byte entry is counted, so even an empty row needs two free bytes.
    const std::size_t used = tableAt() + 2 * (std::size_t{rowCount()} + 1);
    const std::size_t low = rowsLow();
    return rowCount() < kMaxRows && low >= used && low - used >= length;
}

unsigned DataPageWriter::add(std::span<const std::uint8_t> bytes, std::uint16_t flags) {
    const unsigned n = rowCount();
    // rowsLow() has to be read before the count goes up, or it would look at the new entry, not
    // yet set.
    const std::size_t start = rowsLow() - bytes.size();
    if (!bytes.empty()) std::memcpy(&bytes_[start], bytes.data(), bytes.size());
    put16(&bytes_[layout_.dataRowCountAt], n + 1);
    // `flags` must keep clear of the low 13 bits, or it would alter the offset.
    setEntry(n, static_cast<std::uint16_t>(start | flags));
    updateFreeSpace();
    return n;
}

bool DataPageWriter::replace(unsigned row, std::span<const std::uint8_t> bytes) {
    const RowExtent e = extent(row);
    const std::size_t low = rowsLow();
    const std::size_t used = tableAt() + 2 * std::size_t{rowCount()};
    // The rows after `row` lie in [low, e.start); they move by the change in length.
    if (bytes.size() > e.length() && bytes.size() - e.length() > low - used) return false;
    // With low 4000 and a row at 4050 to 4080, 40 new bytes give grow 10: the 50 bytes below move
    // to 3990, the row starts at 4040 and still ends at 4080.
    const std::ptrdiff_t grow =
        static_cast<std::ptrdiff_t>(bytes.size()) - static_cast<std::ptrdiff_t>(e.length());
    std::memmove(&bytes_[low - grow], &bytes_[low], e.start - low);
    if (!bytes.empty()) std::memcpy(&bytes_[e.start - grow], bytes.data(), bytes.size());
    for (unsigned r = row; r < rowCount(); ++r) {
        const std::uint16_t v = entry(r);
        setEntry(r, static_cast<std::uint16_t>(((v & kOffsetMask) - grow) | (v & ~kOffsetMask)));
    }
    if (grow < 0)  // the bytes the rows left behind
        std::fill(&bytes_[low], &bytes_[low - grow], 0);
    updateFreeSpace();
    return true;
}

void DataPageWriter::setFlags(unsigned row, std::uint16_t flags) {
    setEntry(row, static_cast<std::uint16_t>((entry(row) & kOffsetMask) | flags));
}

}  // namespace kelvane::jet
