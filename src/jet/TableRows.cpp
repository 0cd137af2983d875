/*
 * Decodes the live rows of one Jet table, either in a walk over the pages its usage map owns or
 * one at a time by row pointer. Both ways go through Impl::decodeAt, which follows a moved row to
 * its data, then decode, which splits the row into its fields, and decodeValue, which turns a
 * field's bytes into a JetField. Impl reuses one set of fields, buffers and one held page for
 * every row, so what a caller got for one row is gone once the next is decoded. A ReadError leaves
 * with the table's name in front.
 */
#include "TableRows.h"

#include <cstring>
#include <unordered_set>

#include "DataPage.h"
#include "JetText.h"
#include "JetValue.h"
#include "ReadError.h"
#include "UsageMap.h"

namespace kelvane::jet {

namespace {

constexpr std::size_t kLongValueHeader = 12;
// The top two bits of the first header word tell where the data is: right after the header, in one
// row of a long-value page, or, with neither set, in a chain of rows. The other 30 bits are the
// length, so 0x40000123 means 291 bytes in one row.
constexpr std::uint32_t kLongValueInline = 0x80000000;
constexpr std::uint32_t kLongValueOnePage = 0x40000000;
constexpr std::uint32_t kLongValueLengthMask = 0x3FFFFFFF;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// The state of a read and the steps that fill it. It lives behind impl_, so moving a TableRows
// leaves the views in `fields` pointing at the same buffers.
struct TableRows::Impl {
    const PageReader& file;
    const TableDef& table;
    const bool jet3;
    TextDecoder text;
    std::vector<int> sizes;  // fixed sizes, -1 for variable columns
    std::vector<JetField> fields;
    std::vector<std::string> buffers;
    // Long-value data gathered from other pages, still in stored form. A memo needs it apart from
    // `buffers`: its `stored` points here, its decoded `bytes` there.
    std::vector<std::string> longValues;
    // Each field's bytes as the row holds them (a long value's header and inline data).
    std::vector<std::span<const std::uint8_t>> raw;
    std::unordered_set<std::uint32_t> visited;
    // The row offsets of the current row's variable slots, eod last.
    std::vector<std::size_t> varOffsets;
    // The page the current row's bytes lie on: fields' stored bytes point into it.
    Page heldPage;
    // Long-value rows read in this walk. A file holds at most 255 rows a page, each read once
    // when every long value has its own; damage that makes values share chains would
    // otherwise make the walk's time grow with the square of the file's size.
    std::uint64_t longValueRows = 0;
    // 64 bits, as 255 rows a page would overflow 32 bits beyond 16,843,009 pages.
    std::uint64_t longValueBudget = 0;

    Impl(const PageReader& f, const TableDef& t)
        : file(f),
          table(t),
          jet3(f.layout().jet3),
          text(f.header().format, f.header().codePage),
          fields(t.columns.size()),
          buffers(t.columns.size()),
          longValues(t.columns.size()),
          raw(t.columns.size()),
          longValueBudget(std::uint64_t{f.pageCount()} * 255) {
        for (const ColumnDef& c : t.columns) sizes.push_back(StoredFixedSize(c));
    }

    // The message starts with "table '", which `naming` takes as the sign that the table is
    // already named.
    [[noreturn]] void damaged(const std::string& what, std::uint32_t page) const {
        throw ReadError("table '" + table.name + "' is damaged: " + what + ", page " +
                        std::to_string(page));
    }

    // The bytes of row `row` of a long-value page.
    std::span<const std::uint8_t> longValueRow(const Page& page, unsigned row) {
        // The count runs over all columns and rows since walk or readAt last set it to 0, not over
        // a single value.
        if (++longValueRows > longValueBudget)
            damaged("its long values are read more often than the file holds them", page.number());
        const DataPage data(page, file.layout());
        if (!data.longValuePage())
            damaged("a long value points to a page of no long values", page.number());
        const RowExtent e = data.extent(row);
        return page.slice(e.start, e.length());
    }

    // The data of a Memo or OLE value whose 12-byte header starts `v` (`avail` bytes there).
    std::span<const std::uint8_t> readLong(const std::uint8_t* v, std::size_t avail,
                                           std::string& out, std::uint32_t rowPage) {
        if (avail < kLongValueHeader) damaged("a long value is cut short", rowPage);
        const std::uint32_t word = le32(v);
        const std::size_t length = word & kLongValueLengthMask;
        if (length > kMaxLongValueBytes)
            damaged("a long value claims " + std::to_string(length) + " bytes, over the limit of " +
                        std::to_string(kMaxLongValueBytes),
                    rowPage);
        // Inline data leaves `out` empty: the result is then a view into the row itself, which
        // lasts as long as heldPage keeps that page.
        out.clear();
        if (word & kLongValueInline) {
            if (word & kLongValueOnePage) damaged("a long value has unknown flags", rowPage);
            if (length > avail - kLongValueHeader)
                damaged("an inline long value runs past its row", rowPage);
            return std::span(v + kLongValueHeader, length);
        }
        RowPointer at = RowPointer::From(le32(v + 4));
        if (word & kLongValueOnePage) {
            const Page page = file.page(at.page);
            const auto bytes = longValueRow(page, at.row);
            if (bytes.size() < length) damaged("a long value is longer than its page row", at.page);
            // Copied because `page` ends with this block, while the field is used until the next
            // row.
            out.assign(reinterpret_cast<const char*>(bytes.data()), length);
        } else {
            // Each link adds at least one byte, so a chain ends by the length at most; one that
            // comes back to a page it has read is damaged, not long.
            visited.clear();
            // A length of 0 reads no row, whatever the pointer says, and the pointer in the last
            // row needed is not followed.
            while (out.size() < length) {
                if (at.isNull()) damaged("a long value's page chain ends early", rowPage);
                if (!visited.insert(at.page).second)
                    damaged("a long value's page chain loops", at.page);
                const Page page = file.page(at.page);
                const auto bytes = longValueRow(page, at.row);
                // The first 4 bytes of a link point to the next one, so 4 or fewer carry no data
                // and the loop would make no progress.
                if (bytes.size() <= 4)
                    damaged("a long value's page chain has an empty link", at.page);
                // A link may hold more than is still wanted: with length 5000, 4000 bytes gathered
                // and a row of 2004, min(2000, 1000) takes 1000.
                const std::size_t piece = std::min(bytes.size() - 4, length - out.size());
                out.append(reinterpret_cast<const char*>(bytes.data() + 4), piece);
                at = RowPointer::From(le32(bytes.data()));
            }
        }
        return std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    }

    // Finds the offsets of the row's variable slots (eod last) into varOffsets. `trailer` is
    // where the row's trailer (offsets, counts, null mask) starts; returns it moved before
    // the variable offset table.
    void variableOffsets(const std::uint8_t* row, std::size_t len, std::size_t maskBytes,
                         std::size_t countBytes, std::size_t& trailer, std::uint32_t pageNo) {
        varOffsets.clear();
        // varOffsets stays empty, so `decode` sees no slots, and the trailer still starts at the
        // null mask.
        if (table.variableColumns == 0) return;
        if (jet3) {
            if (len < maskBytes + 1) damaged("a row is too short for its variable columns", pageNo);
            // Backwards from the row's end lie the null mask, the slot count, the jump bytes and
            // the offset bytes, with slot 0 nearest the end.
            const std::size_t vAt = len - maskBytes - 1;
            const std::size_t v = row[vAt];
            // An offset has one byte here, so each jump byte names the slot from which another 256
            // is added. The row's length tells how many there are: 300 bytes give 299 / 256 = 1.
            std::size_t jumps = (len - 1) / 256;
            if (vAt < jumps + 1 + v) damaged("a row is too short for its variable columns", pageNo);
            const std::size_t p = vAt - jumps - 1;  // slot 0's offset byte
            // The jumps are counted from the whole row, but the data may end before the last
            // multiple of 256, and the last jump then means nothing. For 258 bytes with a 1-byte
            // mask and 2 slots, vAt is 256, p is 254 and 252 / 256 = 0, so the jump is ignored.
            // Its byte still takes room, hence p stays.
            if ((p - v) / 256 < jumps) --jumps;
            std::size_t used = 0;
            // Runs once more than there are slots, as the entry after the last slot is the end of
            // the data. `used` carries over, since a jump holds for the later slots too.
            for (std::size_t i = 0; i <= v; ++i) {
                while (used < jumps && row[vAt - 1 - used] == i) ++used;
                varOffsets.push_back(row[p - i] + 256 * used);
            }
            trailer = p - v;
        } else {
            if (len < maskBytes + 2) damaged("a row is too short for its variable columns", pageNo);
            const std::size_t vAt = len - maskBytes - 2;
            const std::size_t v = row[vAt] | (row[vAt + 1] << 8);
            if (vAt < 2 * v + 2) damaged("a row is too short for its variable columns", pageNo);
            for (std::size_t i = 0; i <= v; ++i) {
                // With 30 bytes, a 1-byte mask and 2 slots, vAt is 27; the slots' offsets lie at
                // 25 and 23 and the end offset at 21, which is where the trailer starts.
                const std::size_t at = vAt - 2 - 2 * i;
                varOffsets.push_back(row[at] | (row[at + 1] << 8));
            }
            trailer = vAt - 2 * v - 2;
        }
        // `decode` takes a variable value's size as the difference of two neighbouring offsets,
        // which would wrap if they fell. Equal neighbours are allowed and mean an empty value.
        std::size_t previous = countBytes;
        for (std::size_t off : varOffsets) {
            if (off < previous || off > trailer)
                damaged("a row's variable offsets are out of order or out of the row", pageNo);
            previous = off;
        }
    }

    void decode(const std::uint8_t* row, std::size_t len, std::uint32_t pageNo) {
        const std::size_t countBytes = jet3 ? 1 : 2;
        if (len < countBytes + 1) damaged("a row is shorter than its column count says", pageNo);
        const std::size_t rowColumns = jet3 ? row[0] : (row[0] | (row[1] << 8));
        const std::size_t maskBytes = (rowColumns + 7) / 8;
        if (countBytes + maskBytes > len)
            damaged("a row is shorter than its column count says", pageNo);
        const std::uint8_t* mask = row + len - maskBytes;
        std::size_t trailer = len - maskBytes;
        variableOffsets(row, len, maskBytes, countBytes, trailer, pageNo);
        const std::size_t slots = varOffsets.empty() ? 0 : varOffsets.size() - 1;

        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const ColumnDef& c = table.columns[i];
            JetField& out = fields[i];
            // The fields are reused, so without this a null would show the value of the row
            // before.
            out = JetField{};
            raw[i] = {};
            const std::size_t n = static_cast<std::size_t>(c.number);
            // The bit is chosen by the column's number, not its position: number 10 is bit 2 of
            // byte 1. A number the row's own count does not reach reads as null, or as No for a
            // Boolean.
            const bool present = n < rowColumns && (mask[n / 8] & (1u << (n % 8)));
            if (c.type == JetType::Boolean) {
                // The null bit holds the value: set is Yes.
                out.kind = JetField::Kind::Integer;
                out.integer = present ? 1 : 0;
                continue;
            }
            if (!present) continue;
            const std::uint8_t* v;
            std::size_t size;
            if (sizes[i] >= 0) {
                size = static_cast<std::size_t>(sizes[i]);
                const std::size_t at = countBytes + static_cast<std::size_t>(c.fixedOffset);
                if (at + size > trailer) damaged("a field lies outside its row", pageNo);
                v = row + at;
            } else {
                const std::size_t slot = static_cast<std::size_t>(c.variableIndex);
                if (slot >= slots) continue;  // a column added after the row was written
                v = row + varOffsets[slot];
                size = varOffsets[slot + 1] - varOffsets[slot];
            }
            decodeValue(c, i, v, size, out, pageNo);
        }
    }

    void decodeValue(const ColumnDef& c, std::size_t i, const std::uint8_t* v, std::size_t size,
                     JetField& out, std::uint32_t pageNo) {
        std::string& buf = buffers[i];
        out.stored = std::span(v, size);
        // Kept apart from `stored`, which the long-value cases below replace with the gathered
        // data. TableWriter needs the header itself, through rowBytes, to keep or free an old
        // value.
        raw[i] = out.stored;
        switch (c.type) {
            case JetType::Byte:
                out.kind = JetField::Kind::Integer;
                out.integer = v[0];
                break;
            case JetType::Integer:
                out.kind = JetField::Kind::Integer;
                out.integer = static_cast<std::int16_t>(v[0] | (v[1] << 8));
                break;
            case JetType::Long:
            case JetType::Complex:
                out.kind = JetField::Kind::Integer;
                out.integer = static_cast<std::int32_t>(le32(v));
                break;
            case JetType::Currency: {
                std::int64_t money;
                std::memcpy(&money, v, 8);
                buf.clear();
                AppendCurrencyText(money, buf);
                out.kind = JetField::Kind::Text;
                out.bytes = buf;
                break;
            }
            case JetType::Single: {
                float s;
                std::memcpy(&s, v, 4);
                out.kind = JetField::Kind::Real;
                out.real = SingleAsReal(s);
                break;
            }
            case JetType::Double:
                out.kind = JetField::Kind::Real;
                std::memcpy(&out.real, v, 8);
                break;
            case JetType::DateTime: {
                double d;
                std::memcpy(&d, v, 8);
                buf.clear();
                // A value AppendDateText turns down is handed out as the plain number, so callers
                // must take both Text and Real for a DateTime column.
                if (AppendDateText(d, buf)) {
                    out.kind = JetField::Kind::Text;
                    out.bytes = buf;
                } else {
                    out.kind = JetField::Kind::Real;
                    out.real = d;
                }
                break;
            }
            case JetType::Guid:
                buf = GuidText(std::span<const std::uint8_t, 16>(v, 16));
                out.kind = JetField::Kind::Text;
                out.bytes = buf;
                break;
            case JetType::Numeric:
                buf = NumericText(std::span<const std::uint8_t, 17>(v, 17), c.scale);
                out.kind = JetField::Kind::Text;
                out.bytes = buf;
                break;
            case JetType::Text:
                buf.clear();
                text.decode(std::span(v, size), buf);
                out.kind = JetField::Kind::Text;
                out.bytes = buf;
                break;
            case JetType::Memo: {
                // The pieces of a chain are joined before the text is decoded, so a character
                // split between two pages stays whole.
                out.stored = readLong(v, size, longValues[i], pageNo);
                buf.clear();
                text.decode(out.stored, buf);
                out.kind = JetField::Kind::Text;
                out.bytes = buf;
                break;
            }
            case JetType::Ole:
                out.stored = readLong(v, size, longValues[i], pageNo);
                out.kind = JetField::Kind::Blob;
                out.bytes = std::string_view(reinterpret_cast<const char*>(out.stored.data()),
                                             out.stored.size());
                break;
            default:
                // Binary, and types this reader does not know: the bytes as stored.
                out.kind = JetField::Kind::Blob;
                out.bytes = std::string_view(reinterpret_cast<const char*>(v), size);
                break;
        }
    }

    // A data page of this table.
    DataPage tablePage(std::uint32_t n, const char* what) const {
        DataPage page(file.page(n), file.layout());
        if (page.owner() != table.page) damaged(what, n);
        return page;
    }

    // Decodes the live row whose header is `extent` on `page`, following a moved row to its
    // data. False for a slot that holds no live row header.
    bool decodeAt(const DataPage& page, const RowExtent& extent) {
        // The data of a moved row is passed over here, as it is reached through its header;
        // otherwise the row would count twice.
        if (extent.deleted() || extent.notHeader()) return false;
        if (extent.length() == 0) damaged("a live row is empty", page.number());
        const auto bytes = page.page().slice(extent.start, extent.length());
        if (!extent.moved()) {
            // The fields point into these bytes, and the caller's page may be gone by the time
            // they are used.
            heldPage = page.page();
            decode(bytes.data(), bytes.size(), page.number());
            return true;
        }
        if (bytes.size() < 4) damaged("a moved row's pointer is cut short", page.number());
        const RowPointer to = RowPointer::From(le32(bytes.data()));
        const DataPage target =
            tablePage(to.page, "a moved row points to a page of no data of this table");
        const RowExtent e = target.extent(to.row);
        // Just one hop is allowed, so damaged pointers cannot lead in circles. TableWriter::update
        // keeps to this when a row moves again.
        if (e.deleted() || e.moved())
            damaged("a moved row points to a row that is not its data", to.page);
        if (e.length() == 0) damaged("a moved row's data is empty", to.page);
        const auto data = target.page().slice(e.start, e.length());
        heldPage = target.page();
        decode(data.data(), data.size(), to.page);
        return true;
    }
};

TableRows::TableRows(const PageReader& file, const TableDef& table)
    : impl_(std::make_unique<Impl>(file, table)) {}
TableRows::~TableRows() = default;
TableRows::TableRows(TableRows&&) noexcept = default;

namespace {

// Runs `read`, naming the table in a fault of the pages below it that does not say already.
template <class Read>
auto naming(const TableDef& table, Read read) {
    try {
        return read();
    } catch (const ReadError& e) {
        const std::string what = e.what();
        // Searching from position 0 backwards tests only the start of the message. A fault that
        // names the table passes unchanged.
        if (what.rfind("table '", 0) == 0) throw;
        throw ReadError("table '" + table.name + "' is damaged: " + what);
    }
}

}  // namespace

// The callback runs inside `naming` too, so a ReadError it throws may get the table's name. If it
// calls `read` on this object, the fields it was given are overwritten.
std::uint64_t TableRows::forEach(const RowFn& row) {
    return naming(impl_->table, [&] { return walk(row); });
}

std::span<const JetField> TableRows::read(RowPointer id) {
    return naming(impl_->table, [&] { return readAt(id); });
}

std::span<const std::uint8_t> TableRows::rowBytes(std::size_t column) const {
    return impl_->raw[column];
}

std::uint64_t TableRows::walk(const RowFn& row) {
    Impl& m = *impl_;
    m.longValueRows = 0;
    const UsageMap owned = ReadUsageMap(m.file, m.table.ownedMap);
    std::uint64_t count = 0;
    for (const std::uint32_t n : owned.pages) {
        const Page raw = m.file.page(n);
        // A table's map may name pages Access took back for other uses; only its own data
        // pages hold its rows.
        if (raw.type() != PageType::Data || raw.u32(4) != m.table.page) continue;
        const DataPage page(raw, m.file.layout());
        for (unsigned r = 0; r < page.rowCount(); ++r) {
            if (!m.decodeAt(page, page.extent(r))) continue;
            // Checked before the callback: with 3 rows recorded, a fourth is not handed out.
            if (++count > m.table.rowCount)
                throw ReadError("table '" + m.table.name +
                                "' holds more rows than its definition records (" +
                                std::to_string(m.table.rowCount) + "), page " + std::to_string(n));
            row(RowPointer{n, static_cast<std::uint8_t>(r)}, m.fields);
        }
    }
    // Too many rows have been caught above, so this finds too few. The callback has already seen
    // each row counted.
    if (count != m.table.rowCount)
        throw ReadError("table '" + m.table.name + "': " + std::to_string(count) +
                        (count == 1 ? " row" : " rows") + " could be read of the " +
                        std::to_string(m.table.rowCount) + " its definition records");
    return count;
}

std::span<const JetField> TableRows::readAt(RowPointer id) {
    Impl& m = *impl_;
    m.longValueRows = 0;
    const DataPage page = m.tablePage(id.page, "a row of the table was looked for on another page");
    if (!m.decodeAt(page, page.extent(id.row)))
        m.damaged("there is no live row in slot " + std::to_string(id.row), id.page);
    return m.fields;
}

}  // namespace kelvane::jet
