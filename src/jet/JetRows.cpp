#include "JetRows.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "JetText.h"
#include "JetValue.h"
#include "MdbHandle.h"
#include "ReadError.h"

namespace kelvane::jet {

namespace {

// Flags in the high bits of a row's entry in a data page's offset table.
constexpr unsigned kDeletedRow = 0x8000;
constexpr unsigned kOverflowRow = 0x4000;
constexpr unsigned kOffsetMask = 0x1FFF;
constexpr int kLongValueHeader = 12;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The stored size of a fixed-size type; -1 for the others.
int fixedSize(int type) {
    switch (type) {
        case JetType::Byte:
            return 1;
        case JetType::Integer:
            return 2;
        case JetType::Long:
        case JetType::Single:
        case JetType::Complex:
            return 4;
        case JetType::Currency:
        case JetType::Double:
        case JetType::DateTime:
            return 8;
        case JetType::Guid:
            return 16;
        case JetType::Numeric:
            return 17;
        default:
            return -1;
    }
}

}  // namespace

struct JetRows::Impl {
    MdbHandle* mdb;
    TableDefPtr table;
    std::string name;
    std::vector<int> types;
    std::vector<int> scales;
    TextDecoder text;
    std::vector<MdbField> cracked;
    std::vector<JetField> fields;
    std::vector<std::string> buffers;
    std::string longValue;
    std::unordered_set<std::uint32_t> visited;

    Impl(MdbHandle* m, TableDefPtr t, const JetTable& info, const JetHeader& header)
        : mdb(m),
          table(std::move(t)),
          name(info.name),
          text(header.format, header.codePage),
          cracked(table->num_cols),
          fields(table->num_cols),
          buffers(table->num_cols) {
        for (const JetColumn& c : info.columns) {
            types.push_back(c.type);
            scales.push_back(c.scale);
        }
    }

    [[noreturn]] void damaged(const std::string& what) const {
        throw ReadError("table '" + name + "' is damaged: " + what);
    }

    int pageSize() const { return static_cast<int>(mdb->fmt->pg_size); }

    // The rows on the data page in mdb->pg_buf.
    int rowsOnPage() const {
        const int rco = mdb->fmt->row_count_offset;
        const int rows = mdb_get_int16(mdb->pg_buf, rco);
        if (rows < 0 || rco + 2 + 2 * rows > pageSize()) damaged("a data page has a bad row count");
        return rows;
    }

    unsigned offsetEntry(int row) const {
        const int at = mdb->fmt->row_count_offset + 2 + 2 * row;
        return mdb->pg_buf[at] | (mdb->pg_buf[at + 1] << 8);
    }

    // Start and length of row `row` on the page in mdb->pg_buf.
    void locate(int row, int& start, std::size_t& len) const {
        if (mdb_find_row(mdb, row, &start, &len) != 0) damaged("a row offset is out of its page");
        start &= kOffsetMask;
        const int first = mdb->fmt->row_count_offset + 2 + 2 * rowsOnPage();
        if (start < first || len == 0 || start + static_cast<long>(len) > pageSize())
            damaged("a row offset is out of its page");
    }

    // Page `pg` of long values, read into libmdb's second page buffer; the data page in the
    // first stays where it is.
    const std::uint8_t* readLongValuePage(std::uint32_t pg) {
        if (pg == 0 || mdb_read_alt_pg(mdb, pg) != pageSize())
            damaged("a long value points outside the file");
        if (mdb->alt_pg_buf[0] != MDB_PAGE_DATA)
            damaged("a long value points to a page that holds no data");
        return mdb->alt_pg_buf;
    }

    // Offset and length of row `row` of a data page that is not libmdb's current page.
    int rowIn(const std::uint8_t* page, unsigned row, std::size_t& len) const {
        const int rco = mdb->fmt->row_count_offset;
        const int rows = page[rco] | (page[rco + 1] << 8);
        if (static_cast<int>(row) >= rows || rco + 2 + 2 * rows > pageSize())
            damaged("a long value points past its page's rows");
        auto entry = [&](unsigned r) {
            return page[rco + 2 + 2 * r] | (page[rco + 3 + 2 * r] << 8);
        };
        const int start = entry(row) & kOffsetMask;
        const int end = row == 0 ? pageSize() : entry(row - 1) & kOffsetMask;
        if (start < rco + 2 + 2 * rows || start > end || end > pageSize())
            damaged("a long value's row offset is out of its page");
        len = static_cast<std::size_t>(end - start);
        return start;
    }

    // The value of a Memo or OLE field whose 12-byte header is at `hdr`, `avail` bytes of the
    // row from there.
    std::string_view readLong(const std::uint8_t* hdr, int avail) {
        if (avail < kLongValueHeader) damaged("a long value is cut short");
        const std::uint32_t word = le32(hdr);
        const std::size_t length = word & 0x3FFFFFFF;
        if (length > kMaxLongValueBytes)
            damaged("a long value claims " + std::to_string(length) + " bytes, over the limit of " +
                    std::to_string(kMaxLongValueBytes));
        longValue.clear();
        if (word & 0x80000000) {
            if (word & 0x40000000) damaged("a long value has unknown flags");
            if (length > static_cast<std::size_t>(avail - kLongValueHeader))
                damaged("an inline long value runs past its row");
            longValue.assign(reinterpret_cast<const char*>(hdr + kLongValueHeader), length);
            return longValue;
        }
        std::uint32_t pgRow = le32(hdr + 4);
        const bool single = (word & 0x40000000) != 0;
        // Each page of a chain adds at least one byte, so a chain ends by the length at most;
        // one that comes back to a page row it has read is damaged, not long.
        visited.clear();
        while (longValue.size() < length) {
            if (pgRow == 0) damaged("a long value's page chain ends early");
            if (!visited.insert(pgRow).second) damaged("a long value's page chain loops");
            const std::uint8_t* page = readLongValuePage(pgRow >> 8);
            std::size_t len = 0;
            const std::uint8_t* p = page + rowIn(page, pgRow & 0xFF, len);
            if (single) {
                if (len < length) damaged("a long value is longer than its page row");
                longValue.assign(reinterpret_cast<const char*>(p), length);
                break;
            }
            if (len <= 4) damaged("a long value's page chain has an empty link");
            const std::size_t piece = std::min(len - 4, length - longValue.size());
            longValue.append(reinterpret_cast<const char*>(p + 4), piece);
            pgRow = le32(p);
        }
        return longValue;
    }

    // Decodes the row at `start`, `len` bytes, of the page in mdb->pg_buf into `fields`.
    void decode(int start, std::size_t len) {
        const bool jet3 = mdb->f->jet_version == MDB_VER_JET3;
        const int countBytes = jet3 ? 1 : 2;
        const unsigned rowCols = jet3 ? mdb->pg_buf[start] : mdb_get_int16(mdb->pg_buf, start);
        if (static_cast<std::size_t>(countBytes + (rowCols + 7) / 8) > len)
            damaged("a row is shorter than its column count says");
        if (mdb_crack_row(table.get(), start, len, cracked.data()) < 0)
            damaged("a row cannot be split into its fields");
        const long rowEnd = start + static_cast<long>(len);
        for (unsigned i = 0; i < table->num_cols; ++i) {
            const MdbField& f = cracked[i];
            JetField& out = fields[i];
            const int type = types[i];
            out = JetField{};
            if (type == JetType::Boolean) {
                // The null bit holds the value: set is Yes.
                out.kind = JetField::Kind::Integer;
                out.integer = f.is_null ? 0 : 1;
                continue;
            }
            if (f.is_null) continue;
            if (f.siz < 0 || f.start < start || f.start + static_cast<long>(f.siz) > rowEnd ||
                (f.siz > 0 && f.value != mdb->pg_buf + f.start))
                damaged("a field lies outside its row");
            const auto* v = mdb->pg_buf + f.start;
            const int want = fixedSize(type);
            if (want >= 0 && f.siz != want)
                damaged("a field of " + std::to_string(f.siz) + " bytes where its type has " +
                        std::to_string(want));
            std::string& buf = buffers[i];
            switch (type) {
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
                    std::int64_t c;
                    std::memcpy(&c, v, 8);
                    buf.clear();
                    AppendCurrencyText(c, buf);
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
                    buf = NumericText(std::span<const std::uint8_t, 17>(v, 17), scales[i]);
                    out.kind = JetField::Kind::Text;
                    out.bytes = buf;
                    break;
                case JetType::Text:
                    buf.clear();
                    text.decode(std::span(v, static_cast<std::size_t>(f.siz)), buf);
                    out.kind = JetField::Kind::Text;
                    out.bytes = buf;
                    break;
                case JetType::Memo: {
                    const std::string_view raw = readLong(v, f.siz);
                    buf.clear();
                    text.decode(
                        std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()),
                        buf);
                    out.kind = JetField::Kind::Text;
                    out.bytes = buf;
                    break;
                }
                case JetType::Ole:
                    buf.assign(readLong(v, f.siz));
                    out.kind = JetField::Kind::Blob;
                    out.bytes = buf;
                    break;
                default:
                    // Binary, and types this reader does not know: the bytes as stored.
                    buf.assign(reinterpret_cast<const char*>(v), static_cast<std::size_t>(f.siz));
                    out.kind = JetField::Kind::Blob;
                    out.bytes = buf;
                    break;
            }
        }
    }

    // Reads the row that an overflow entry points to, then puts the current page back.
    void decodeOverflow(int start, std::size_t len) {
        if (len < 4) damaged("an overflow row is cut short");
        const std::uint32_t pgRow = le32(mdb->pg_buf + start);
        std::vector<std::uint8_t> saved(mdb->pg_buf, mdb->pg_buf + pageSize());
        const auto savedPg = mdb->cur_pg;
        struct Restore {
            Impl& self;
            std::vector<std::uint8_t>& page;
            decltype(savedPg) pg;
            ~Restore() {
                std::memcpy(self.mdb->pg_buf, page.data(), page.size());
                self.mdb->cur_pg = pg;
            }
        } restore{*this, saved, savedPg};
        if (mdb_read_pg(mdb, pgRow >> 8) != pageSize() || mdb->pg_buf[0] != MDB_PAGE_DATA ||
            mdb_get_int32(mdb->pg_buf, 4) != static_cast<long>(table->entry->table_pg))
            damaged("an overflow row points to a page of no data of this table");
        const int row = static_cast<int>(pgRow & 0xFF);
        if (row >= rowsOnPage()) damaged("an overflow row points past its page's rows");
        // Access marks the moved row deleted, so that a walk of its page passes it over; a
        // row moved on again would be marked as an overflow row itself.
        if (offsetEntry(row) & kOverflowRow)
            damaged("an overflow row points to another overflow row");
        int s;
        std::size_t l;
        locate(row, s, l);
        decode(s, l);
    }
};

JetRows::JetRows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JetRows::~JetRows() = default;
JetRows::JetRows(JetRows&&) noexcept = default;

namespace {

std::uint64_t walk(JetRows::Impl& m, const JetRows::RowFn& row) {
    MdbTableDef* t = m.table.get();
    mdb_rewind_table(t);
    std::uint64_t count = 0;
    while (mdb_read_next_dpg(t)) {
        const int rows = m.rowsOnPage();
        for (int r = 0; r < rows; ++r) {
            const unsigned entry = m.offsetEntry(r);
            if (entry & kDeletedRow) continue;
            int start;
            std::size_t len;
            m.locate(r, start, len);
            if (entry & kOverflowRow) {
                // The fields own their bytes, so the page may be put back before they are used.
                m.decodeOverflow(start, len);
            } else {
                m.decode(start, len);
            }
            row(m.fields);
            ++count;
            if (count > t->num_rows)
                throw ReadError("table '" + m.name +
                                "' holds more rows than its definition records (" +
                                std::to_string(t->num_rows) + ")");
        }
    }
    if (count != t->num_rows)
        throw ReadError("table '" + m.name + "': " + std::to_string(count) +
                        (count == 1 ? " row" : " rows") + " could be read of the " +
                        std::to_string(t->num_rows) + " its definition records");
    return count;
}

}  // namespace

std::uint64_t JetRows::forEach(const RowFn& row) { return walk(*impl_, row); }

void WalkRows(MdbHandle* mdb, TableDefPtr t, const JetTable& info, const JetHeader& header) {
    JetRows::Impl impl(mdb, std::move(t), info, header);
    walk(impl, [](std::span<const JetField>) {});
}

JetRows JetDatabase::rows(const JetTable& table) const {
    return JetRows(std::make_unique<JetRows::Impl>(
        handle_->mdb, ReadTableDef(handle_->mdb, table.name), table, header_));
}

}  // namespace kelvane::jet
