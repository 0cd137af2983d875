/*
 * Decodes a table's definition pages into a TableDef, and a property blob into the few column
 * properties used here. Definition joins the linked pages into one buffer and checks the reads
 * made from it, throwing ReadError on damage. ReadTableDef moves a single cursor through that
 * buffer; each section begins where the previous one ended, so the sections must be read in this
 * order and none can be left out. ParsePropertyBlob is lenient instead: at a malformed chunk it
 * stops and returns what it has gathered.
 */
#include "TableDef.h"

#include <cstring>
#include <unordered_set>

#include "JetText.h"
#include "PageReader.h"
#include "ReadError.h"

namespace kelvane::jet {

namespace {

// Jet allows 255 columns and 32 indexes a table; the catalog's own table has a few more
// logical entries for relationships. More than these limits means damage.
constexpr unsigned kMaxColumns = 256;
constexpr unsigned kMaxIndexes = 1024;
// A definition of 255 columns with long names and many indexes takes a few dozen pages.
constexpr std::size_t kMaxDefinitionPages = 256;
// An index block has this many three-byte slots whether or not they are used, so the fields behind
// them sit at a fixed distance.
constexpr std::size_t kIndexColumnSlots = 10;

// The concatenated bytes of a definition, read with checks that name the page a field came
// from (approximately: the first page when the field spans two).
class Definition {
public:
    Definition(const PageReader& file, std::uint32_t first, const std::string& name)
        : name_(name), pageSize_(file.pageSize()) {
        // Page 0 is the file's header: no definition starts there, and as a link it ends
        // the chain.
        if (first == 0) fail("its definition is said to start on the file's first page", first);
        std::unordered_set<std::uint32_t> seen;
        std::uint32_t next = first;
        while (next != 0) {
            // The set catches a link back to an earlier page, and its size also counts the pages
            // for the limit below.
            if (!seen.insert(next).second) fail("its definition's pages loop", next);
            if (seen.size() > kMaxDefinitionPages)
                fail("its definition runs over too many pages", next);
            const Page page = file.page(next);
            if (page.type() != PageType::TableDefinition)
                fail("its definition points to a page that is no table definition", next);
            const auto b = page.bytes();
            // The first page is kept whole, so the layout's offsets count from the page's start.
            // Later pages lose their 8-byte header, which lets a field run on across the join.
            bytes_.insert(bytes_.end(), pages_.empty() ? b.begin() : b.begin() + 8, b.end());
            pages_.push_back(next);
            next = page.u32(4);
        }
    }

    const std::vector<std::uint32_t>& pages() const { return pages_; }
    std::size_t size() const { return bytes_.size(); }

    // The page that holds byte `at` of the concatenated buffer.
    std::uint32_t pageOf(std::size_t at) const {
        // Undoes the joining: with 4096-byte pages, byte 5000 gives 1 + 904 / 4088 = 1, the second
        // page, and byte 8184 starts the third.
        if (at < pageSize_) return pages_.front();
        const std::size_t i = 1 + (at - pageSize_) / (pageSize_ - 8);
        return pages_[std::min(i, pages_.size() - 1)];
    }

    [[noreturn]] void fail(const std::string& what, std::uint32_t page) const {
        throw ReadError("table '" + name_ + "' is damaged: " + what + ", page " +
                        std::to_string(page));
    }
    void need(std::size_t at, std::size_t n, const char* what) const {
        // Subtracts rather than adds, so a huge `n` cannot wrap around and pass.
        if (at > bytes_.size() || n > bytes_.size() - at)
            fail(std::string(what) + " runs past the end of its definition", pages_.back());
    }
    std::uint8_t u8(std::size_t at) const {
        need(at, 1, "a field");
        return bytes_[at];
    }
    std::uint16_t u16(std::size_t at) const {
        need(at, 2, "a field");
        return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
    }
    std::uint32_t u32(std::size_t at) const {
        need(at, 4, "a field");
        // The top byte is widened to unsigned before its shift, since shifting it by 24 as an int
        // could reach the sign bit.
        return bytes_[at] | (bytes_[at + 1] << 8) | (bytes_[at + 2] << 16) |
               (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
    }
    // A name: Jet 3 one length byte and code-page text, Jet 4 two length bytes and UCS-2.
    std::string name(std::size_t& at, bool jet3, int codePage) const {
        // The length counts bytes, not characters: a five-letter Jet 4 name has 10 here. `at` ends
        // up behind the text, so calls in a row read consecutive names.
        const std::size_t n = jet3 ? u8(at) : u16(at);
        at += jet3 ? 1 : 2;
        need(at, n, "a name");
        std::string out;
        TextDecoder(jet3 ? JetFormat::Jet3 : JetFormat::Jet4, codePage)
            .decode(std::span(bytes_.data() + at, n), out);
        at += n;
        return out;
    }

private:
    std::string name_;
    std::size_t pageSize_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> pages_;
};

}  // namespace

// The size that follows from the type alone. 0 means the type gives none, as for text, binary,
// Boolean and unknown types.
int FixedTypeSize(int type) {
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
            return 0;
    }
}

// Bytes the column takes among a row's fixed-size values, or -1 when it has no such size. Boolean
// gives 0 whatever its flags say, so callers must keep 0 and -1 apart.
int StoredFixedSize(const ColumnDef& c) {
    if (c.type != JetType::Boolean && !c.fixedLength()) return -1;
    switch (c.type) {
        case JetType::Boolean:
            return 0;
        case JetType::Text:
        case JetType::Binary:
            return c.size;
        default: {
            const int size = FixedTypeSize(c.type);
            return size > 0 ? size : -1;
        }
    }
}

// A column's number is not its position in `columns`, hence the search. The pointer refers into
// that vector and is null for an unknown number.
const ColumnDef* TableDef::columnNumbered(int n) const {
    for (const ColumnDef& c : columns)
        if (c.number == n) return &c;
    return nullptr;
}

TableDef ReadTableDef(const PageReader& file, std::uint32_t page, const std::string& name) {
    const JetLayout& l = file.layout();
    const bool jet3 = l.jet3;
    const int codePage = file.header().codePage;
    const Definition d(file, page, name);

    TableDef t;
    t.name = name;
    t.page = page;
    t.pages = d.pages();
    t.rowCount = d.u32(l.tdefRowCountAt);
    t.lastAutoNumber = d.u32(l.tdefAutonumberAt);
    t.tableType = static_cast<char>(d.u8(l.tdefTableTypeAt));
    t.maxColumns = d.u16(l.tdefMaxColumnsAt);
    t.variableColumns = d.u16(l.tdefVariableColumnsAt);
    const unsigned columns = d.u16(l.tdefColumnsAt);
    const std::uint32_t logical = d.u32(l.tdefLogicalIndexesAt);
    const std::uint32_t real = d.u32(l.tdefRealIndexesAt);
    t.ownedMap = d.u32(l.tdefOwnedMapAt);
    t.freeSpaceMap = d.u32(l.tdefFreeMapAt);
    // The counts are checked before the vectors are sized by them, so a damaged count cannot ask
    // for a huge allocation. maxColumns may exceed the number of columns present, but not the
    // reverse.
    if (columns == 0 || columns > kMaxColumns || static_cast<int>(columns) > t.maxColumns ||
        t.variableColumns > t.maxColumns)
        d.fail("its column counts are impossible", page);
    if (logical > kMaxIndexes || real > kMaxIndexes)
        d.fail("its index counts are impossible", page);

    std::size_t at = l.tdefBlocksAt;
    // Each real index is filled in two passes: its counts here, its columns, root page and flags
    // only after the column names.
    t.realIndexes.resize(real);
    for (std::uint32_t i = 0; i < real; ++i, at += l.realIndexCountBlock) {
        d.need(at, l.realIndexCountBlock, "an index count");
        t.realIndexes[i].position = static_cast<int>(i);
        t.realIndexes[i].countBlockFirst = d.u32(at);
        t.realIndexes[i].uniqueEntryCount = d.u32(at + 4);
    }

    t.columns.resize(columns);
    for (unsigned i = 0; i < columns; ++i, at += l.columnBlock) {
        d.need(at, l.columnBlock, "a column");
        ColumnDef& c = t.columns[i];
        c.type = d.u8(at);
        if (jet3) {
            c.number = d.u16(at + 1);
            c.variableIndex = d.u16(at + 3);
            c.columnIndex = d.u16(at + 5);
            c.sortOrder = d.u16(at + 9);
            c.codePage = d.u16(at + 11);
            c.flags = d.u8(at + 13);
            c.fixedOffset = d.u16(at + 14);
            c.size = d.u16(at + 16);
        } else {
            c.number = d.u16(at + 5);
            c.variableIndex = d.u16(at + 7);
            c.columnIndex = d.u16(at + 9);
            // The bytes at 11 and 12 are read in two ways, and the column's type decides which one
            // means something. For a Numeric column 12 04 (hex) is precision 18 and scale 4, and
            // sortOrder then holds a meaningless 0x0412.
            c.sortOrder = d.u16(at + 11);
            c.precision = d.u8(at + 11);
            c.scale = d.u8(at + 12);
            c.sortOrderVersion = d.u8(at + 14);
            c.flags = d.u8(at + 15);
            c.extraFlags = d.u8(at + 16);
            c.fixedOffset = d.u16(at + 21);
            c.size = d.u16(at + 23);
        }
        // Numbers start at 0, so with maxColumns 5 the last valid one is 4.
        if (c.number >= t.maxColumns)
            d.fail("a column's number is beyond its column count", d.pageOf(at));
    }
    // The names stand together behind the last column block, in the same order. Their lengths
    // vary, so the index blocks can only be found by reading them all.
    for (ColumnDef& c : t.columns) c.name = d.name(at, jet3, codePage);

    for (std::uint32_t i = 0; i < real; ++i, at += l.realIndexBlock) {
        d.need(at, l.realIndexBlock, "an index");
        RealIndexDef& x = t.realIndexes[i];
        // Jet 4 puts four more bytes in front of the slots.
        const std::size_t slots = jet3 ? at : at + 4;
        for (std::size_t k = 0; k < kIndexColumnSlots; ++k) {
            const std::uint16_t number = d.u16(slots + 3 * k);
            // 0xFFFF marks an unused slot. The used ones keep their slot order in x.columns.
            if (number == 0xFFFF) continue;
            x.columns.push_back({number, d.u8(slots + 3 * k + 2) != 0});
        }
        // The slots take 30 bytes, so in Jet 3 the flags are at byte 38 of the block, and in Jet
        // 4, with its four leading bytes and four more before the flags, at byte 46.
        const std::size_t rest = slots + 3 * kIndexColumnSlots;
        x.ownedMap = d.u32(rest);
        x.rootPage = d.u32(rest + 4);
        x.flags = d.u8(jet3 ? rest + 8 : rest + 12);
    }

    t.indexes.resize(logical);
    for (std::uint32_t i = 0; i < logical; ++i, at += l.logicalIndexBlock) {
        d.need(at, l.logicalIndexBlock, "an index");
        LogicalIndexDef& x = t.indexes[i];
        const std::size_t b = jet3 ? at : at + 4;
        x.number = static_cast<int>(d.u32(b));
        const std::uint32_t realIndex = d.u32(b + 4);
        // Ensures that realIndex can be used as a position in t.realIndexes. Several logical
        // indexes may name the same real one.
        if (realIndex >= real) d.fail("an index refers to a missing index", d.pageOf(at));
        x.realIndex = static_cast<int>(realIndex);
        x.relationshipSide = d.u8(b + 8);
        // Read as signed, so FF FF FF FF becomes -1.
        x.otherIndex = static_cast<std::int32_t>(d.u32(b + 9));
        x.otherTablePage = d.u32(b + 13);
        x.cascadeUpdates = (d.u8(b + 17) & 0x01) != 0;
        x.cascadeDeletes = (d.u8(b + 18) & 0x01) != 0;
        x.indexType = d.u8(b + 19);
    }
    for (LogicalIndexDef& x : t.indexes) x.name = d.name(at, jet3, codePage);

    // The usage maps of the long-value columns, up to the closing FF FF. Files of older
    // versions may have none; a damaged list only loses the maps, not the values.
    for (unsigned n = 0; n < columns && at + 10 <= d.size() && d.u16(at) != 0xFFFF; ++n, at += 10) {
        // An entry is 10 bytes: a column number and two four-byte map references. The loop
        // condition has checked that they are present, so a list cut short ends the loop without
        // an error, and a number that fits no column is passed over.
        const int number = d.u16(at);
        for (ColumnDef& c : t.columns)
            if (c.number == number) {
                c.longValueOwnedMap = d.u32(at + 2);
                c.longValueFreeMap = d.u32(at + 6);
            }
    }
    return t;
}

namespace {

// The blob's bytes, read with checks; a read past the end ends the parse.
struct BlobReader {
    const std::string& b;
    // u16 and u32 below do no checking of their own, so a range must pass here or lie within one
    // that did.
    bool ok(std::size_t at, std::size_t n) const { return at <= b.size() && n <= b.size() - at; }
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                          (static_cast<std::uint8_t>(b[at + 1]) << 8));
    }
    std::uint32_t u32(std::size_t at) const {
        return u16(at) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    }
};

}  // namespace

const ColumnProperties* PropertyBlob::find(const std::string& name) const {
    for (const auto& [n, p] : objects)
        if (n == name) return &p;
    return nullptr;
}

PropertyBlob ParsePropertyBlob(const std::string& blob, bool jet3, int codePage) {
    PropertyBlob out;
    const BlobReader r{blob};
    // The explicit length 4 keeps the closing zero byte in the comparison. An empty or unknown
    // blob gives a result with no objects.
    if (!r.ok(0, 4) || (blob.compare(0, 4, std::string("KKD\0", 4)) != 0 &&
                        blob.compare(0, 4, std::string("MR2\0", 4)) != 0))
        return out;
    TextDecoder text(jet3 ? JetFormat::Jet3 : JetFormat::Jet4, codePage);
    auto decode = [&](std::size_t at, std::size_t n) {
        std::string s;
        text.decode(std::span(reinterpret_cast<const std::uint8_t*>(blob.data()) + at, n), s);
        return s;
    };
    // Value records refer to these names by position, so a name list must come before the chunks
    // that use it; a further list appends to the same numbering.
    std::vector<std::string> names;
    std::size_t at = 4;
    while (r.ok(at, 6)) {
        const std::uint32_t length = r.u32(at);
        const std::uint16_t type = r.u16(at + 4);
        // The length includes the chunk's own 6-byte head. A smaller one is refused, because a
        // length of 0 would keep the loop at the same place forever.
        if (length < 6 || !r.ok(at, length)) break;
        const std::size_t end = at + length;
        std::size_t p = at + 6;
        if (type == 0x0080) {
            while (p + 2 <= end) {
                const std::size_t n = r.u16(p);
                // Leaves only the name list; the next chunk is still read, unlike after the breaks
                // in the object branch outside its record loop.
                if (p + 2 + n > end) break;
                names.push_back(decode(p + 2, n));
                p += 2 + n;
            }
        } else if (type == 0x0000 || type == 0x0001) {
            if (p + 6 > end) break;
            const std::uint32_t header = r.u32(p);
            const std::size_t nameLength = r.u16(p + 4);
            // The header's length counts itself, the name's length field and the name: a 10-byte
            // name needs at least 16.
            if (header < 6 || p + header > end || 6 + nameLength > header) break;
            ColumnProperties props;
            const std::string object = decode(p + 6, nameLength);
            p += header;
            while (p + 8 <= end) {
                const std::size_t recordLength = r.u16(p);
                if (recordLength < 8 || p + recordLength > end) break;
                const int dataType = static_cast<std::uint8_t>(blob[p + 3]);
                const std::size_t nameIndex = r.u16(p + 4);
                const std::size_t valueLength = r.u16(p + 6);
                const std::size_t value = p + 8;
                // A record with an unknown name or an overlong value is skipped, and the walk goes
                // on by its record length.
                if (8 + valueLength <= recordLength && nameIndex < names.size()) {
                    const std::string& property = names[nameIndex];
                    const bool truth = valueLength > 0 && blob[value] != 0;
                    // The yes/no properties count only with data type 1, while a DefaultValue is
                    // decoded as text whatever its type.
                    if (property == "AllowZeroLength" && dataType == 1)
                        props.allowZeroLength = truth;
                    else if (property == "Required" && dataType == 1)
                        props.required = truth;
                    else if (property == "DefaultValue")
                        props.defaultValue = decode(value, valueLength);
                }
                p += recordLength;
            }
            // The object is kept even when none of its records was recognized or the record loop
            // ended early.
            out.objects.emplace_back(object, std::move(props));
        }
        // Moves on by the stated length, which also steps over chunks of other types.
        at = end;
    }
    return out;
}

}  // namespace kelvane::jet
