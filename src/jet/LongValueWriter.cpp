/*
 * Stores long column values outside or inside their row, and frees them again. write chooses by
 * size between bytes in the reference itself, one row on a long-value page, and a chain of such
 * rows; the reference it fills records the choice, and free follows it back through deleteRow. The
 * column's owned map lists its pages, and its free-space map those offered for more rows. page_ is
 * one working copy shared by the methods, so changes to it must reach the store before another
 * call loads a different page.
 */
#include "LongValueWriter.h"

#include <algorithm>
#include <cstring>

#include "PageAllocator.h"
#include "ReadError.h"
#include "UsageMap.h"
#include "UsageMapWriter.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

constexpr std::uint32_t kLvalOwner = 0x4C41564C;  // "LVAL"
// The top two bits of a reference's first word tell the form, and both clear means a chain. The
// other 30 hold the length: 100 bytes inline give 0x80000064.
constexpr std::uint32_t kInline = 0x80000000;
constexpr std::uint32_t kOnePage = 0x40000000;
constexpr std::uint32_t kLengthMask = 0x3FFFFFFF;
constexpr std::size_t kHeader = 12;
// A page left with less room than this leaves the column's free-space map.
constexpr std::size_t kUsefulRoom = 512;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

LongValueWriter::LongValueWriter(PageStore& store, const TableDef& table)
    : store_(store),
      table_(table),
      singlePage_(store.layout().jet3 ? kSinglePageJet3 : kSinglePageJet4),
      page_(store.layout()) {}

bool LongValueWriter::same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

LongValueWriter::Column& LongValueWriter::state(const ColumnDef& column) {
    Column& c = columns_[column.number];
    // The free-space map is searched only on a column's first use; after that addRow follows
    // current, where 0 means no page.
    if (c.located) return c;
    c.located = true;
    if (column.longValueOwnedMap == 0 || column.longValueFreeMap == 0)
        throw WriteError("column '" + column.name + "' of table '" + table_.name +
                         "' has no maps of its long values, which Kelvane does not write");
    // New rows go to the last page of the free-space map that is one of the column's.
    const UsageMap free = ReadUsageMap(store_, column.longValueFreeMap);
    for (auto it = free.pages.rbegin(); it != free.pages.rend(); ++it) {
        const Page p = store_.page(*it);
        // A page is taken only if it holds long values and the owned map lists it too, so a wrong
        // map entry cannot send rows to a page of something else.
        if (p.type() == PageType::Data && p.u32(4) == kLvalOwner &&
            UsageMapContains(store_, column.longValueOwnedMap, *it)) {
            c.current = *it;
            break;
        }
    }
    return c;
}

// The page is formatted and stored before the owned map names it. This overwrites page_, so
// callers load it again.
std::uint32_t LongValueWriter::newPage(const ColumnDef& column) {
    const std::uint32_t n = AllocatePage(store_);
    page_.start(n, kLvalOwner);
    store_.write(n, page_.bytes());
    AddToUsageMap(store_, MapReference::From(column.longValueOwnedMap), n);
    return n;
}

std::uint32_t LongValueWriter::addRow(const ColumnDef& column,
                                      std::span<const std::uint8_t> bytes) {
    Column& c = state(column);
    if (c.current != 0) {
        page_.load(store_.page(c.current));
        if (page_.fits(bytes.size())) {
            const unsigned row = page_.add(bytes);
            store_.write(c.current, page_.bytes());
            // A pointer holds the row in its low 8 bits and the page above: row 3 on page 0x1234
            // is 0x123403.
            return row | (c.current << 8);
        }
        // A page too full for this row but with useful room stays in the map, although current
        // moves on.
        if (page_.freeSpace() < kUsefulRoom)
            RemoveFromUsageMap(store_, MapReference::From(column.longValueFreeMap), c.current);
    }
    c.current = newPage(column);
    AddToUsageMap(store_, MapReference::From(column.longValueFreeMap), c.current);
    page_.load(store_.page(c.current));
    const unsigned row = page_.add(bytes);
    store_.write(c.current, page_.bytes());
    return row | (c.current << 8);
}

void LongValueWriter::write(const ColumnDef& column, std::span<const std::uint8_t> data,
                            std::size_t rowRoom, std::vector<std::uint8_t>& reference) {
    reference.assign(kHeader, 0);
    const auto length = static_cast<std::uint32_t>(data.size());
    // Inline needs both limits: the format's maximum and the room the caller has left in the row.
    if (data.size() <= kMaxInline && data.size() <= rowRoom) {
        put32(reference.data(), length | kInline);
        reference.insert(reference.end(), data.begin(), data.end());
        return;
    }
    if (data.size() <= singlePage_) {
        put32(reference.data(), length | kOnePage);
        put32(reference.data() + 4, addRow(column, data));
        return;
    }
    // Chained: full pieces on pages of their own, the rest wherever it fits; written from
    // the last piece back, so that each piece knows where the next one is.
    const std::size_t piece = singlePage_ - 4;
    // Rounded up: if a piece held 1000 bytes, 2500 bytes would make three, and the last one, of
    // 500, would be written first with link 0.
    const std::size_t pieces = (data.size() + piece - 1) / piece;
    std::uint32_t next = 0;
    for (std::size_t k = pieces; k-- > 0;) {
        const std::size_t at = k * piece;
        const std::size_t n = std::min(piece, data.size() - at);
        chunk_.resize(4 + n);
        put32(chunk_.data(), next);
        std::memcpy(chunk_.data() + 4, data.data() + at, n);
        // Only a short last piece may share a page. Full pieces go through newPage directly, which
        // leaves current and the free-space map alone.
        if (k + 1 == pieces && n < piece) {
            next = addRow(column, chunk_);
            continue;
        }
        const std::uint32_t page = newPage(column);
        page_.load(store_.page(page));
        const unsigned row = page_.add(chunk_);
        store_.write(page, page_.bytes());
        next = row | (page << 8);
    }
    // No flag bits mark the chain; next now points to the first piece.
    put32(reference.data(), length);
    put32(reference.data() + 4, next);
}

void LongValueWriter::deleteRow(const ColumnDef& column, std::uint32_t pointer,
                                std::uint32_t* next) {
    const std::uint32_t pageNo = pointer >> 8;
    const unsigned row = pointer & 0xFF;
    {
        const Page p = store_.page(pageNo);
        if (p.type() != PageType::Data || p.u32(4) != kLvalOwner)
            p.damaged("a long value points to a page of no long values");
        page_.load(p);
    }
    auto damaged = [&](const char* what) {
        throw ReadError(std::string(what) + ", page " + std::to_string(pageNo));
    };
    if (row >= page_.rowCount()) damaged("a long value points past its page's rows");
    const RowExtent e = page_.extent(row);
    if (e.deleted()) damaged("a long value points to a deleted row");
    // The link must be read before the row is emptied below. Values on a single page have no link,
    // so free passes null for them.
    if (next) {
        if (e.length() < 4) damaged("a long value's page chain has an empty link");
        *next = le32(page_.row(row).data());
    }
    // As Access deletes: the row keeps its number, its bytes give their room back.
    page_.replace(row, {});
    page_.setFlags(row, 0xC000);
    store_.write(pageNo, page_.bytes());
    // The page is offered for new rows again only if it has useful room and is listed as this
    // column's own.
    if (page_.freeSpace() >= kUsefulRoom &&
        UsageMapContains(store_, column.longValueOwnedMap, pageNo))
        AddToUsageMap(store_, MapReference::From(column.longValueFreeMap), pageNo);
}

void LongValueWriter::free(const ColumnDef& column, std::span<const std::uint8_t> reference) {
    if (reference.size() < kHeader) return;
    const std::uint32_t word = le32(reference.data());
    // Inline bytes live in the reference and go with it, so there is no page to update.
    if (word & kInline) return;
    std::uint32_t pointer = le32(reference.data() + 4);
    if (word & kOnePage) {
        deleteRow(column, pointer, nullptr);
        return;
    }
    // Each piece holds at least one byte: a chain longer than the value is damaged.
    std::size_t links = 0;
    const std::size_t most = (word & kLengthMask) + 1;
    while (pointer != 0) {
        if (++links > most) throw ReadError("a long value's page chain loops");
        std::uint32_t next = 0;
        // Fills next from the row before deleting it; a link of 0 ends the chain.
        deleteRow(column, pointer, &next);
        pointer = next;
    }
}

}  // namespace kelvane::jet
