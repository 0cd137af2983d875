/*
 * Plants one kind of damage at a time in a copy of a real Access file, runs the kelvane-check
 * program on the copy and looks for the sentence that names the fault. Each plant function locates
 * its target through the unchanged original, opened as a JetFile with its catalog, and writes to a
 * separate byte string. save() puts that string into a temporary folder, where the child process
 * reads it. Lookups through the file layer therefore never show planted bytes, while at() and
 * get32() do.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "RealFiles.h"
#include "cli/RunProcess.h"
#include "jet/Catalog.h"
#include "jet/DataPage.h"
#include "jet/JetFile.h"
#include "jet/JetFiles.h"
#include "jet/UsageMap.h"
#include "support/TestFiles.h"

namespace kelvane::check {
namespace {

// A copy of a real Access file to plant damage in. Where things are is found by reading the
// original through the file layer; the bytes are then changed in the copy.
class AccessCopy {
public:
    explicit AccessCopy(const std::string& name)
        : path_(test::JetDataFile(name)),
          bytes_(test::ReadFileBytes(path_)),
          file_(path_),
          catalog_(file_) {}

    const jet::JetFile& file() const { return file_; }

    // A missing table throws, so a case stops with the table's name instead of planting its damage
    // somewhere else.
    jet::TableDef table(const std::string& name) const {
        const jet::CatalogEntry* entry = catalog_.findTable(name);
        if (!entry) throw std::runtime_error("no table " + name);
        return catalog_.tableDef(*entry);
    }
    // The first data page a table owns.
    std::uint32_t firstDataPage(const jet::TableDef& t) const {
        // at(0) throws if the table owns no page.
        return jet::ReadUsageMap(file_, t.ownedMap).pages.at(0);
    }
    // Where row `row` of data page `page` starts.
    std::size_t rowStart(std::uint32_t page, unsigned row) const {
        return jet::DataPage(file_.page(page), file_.layout()).extent(row).start;
    }
    // Adds `page` to the inline usage map at `reference`, or takes it out.
    void addToMap(std::uint32_t reference, std::uint32_t page, bool add = true) {
        // The reference names a row on some page, and that row holds the map. The page must lie in
        // the range the map covers, not before its start and not past its last bit.
        const jet::UsageMap map = jet::ReadUsageMap(file_, reference);
        const std::size_t row = rowStart(map.rowPage, map.row);
        // The row's first byte is the map's type, 0 for inline. A failed ASSERT returns from here,
        // so a map of another type is left unchanged.
        ASSERT_EQ(*at(map.rowPage, row), 0x00) << "not an inline map";
        // Bytes 1 to 4 give the page that the first bit stands for; the bits begin at byte 5,
        // lowest bit first. With a start of 0, page 33 is bit 33: byte 5 + 33 / 8 = 9 of the row,
        // bit 33 % 8 = 1.
        const std::uint32_t start = get32(map.rowPage, row + 1);
        const std::uint32_t bit = page - start;
        std::uint8_t& byte = *at(map.rowPage, row + 5 + bit / 8);
        if (add)
            byte |= static_cast<std::uint8_t>(1u << (bit % 8));
        else
            byte &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
    }
    // Where in a table definition's first page the block of a real index keeps its owned map
    // reference, followed by its root page (Jet 4: its flags 12 bytes on).
    std::size_t realIndexBlock(const jet::TableDef& t, const jet::RealIndexDef& index) {
        // The two numbers as they lie in the file, low byte first. Searching for both together
        // makes a chance match far less likely than searching for one.
        std::uint8_t pattern[8];
        for (int i = 0; i < 4; ++i) {
            pattern[i] = static_cast<std::uint8_t>(index.ownedMap >> (8 * i));
            pattern[4 + i] = static_cast<std::uint8_t>(index.rootPage >> (8 * i));
        }
        // The search runs over the copy, so it must come before a change to either number;
        // afterwards the pattern would no longer match.
        const std::uint8_t* page = at(t.page, 0);
        for (std::size_t off = 0; off + 8 <= file_.pageSize(); ++off)
            if (std::memcmp(page + off, pattern, 8) == 0) return off;
        throw std::runtime_error("index block not found");
    }

    // The pointer leads into the copy and holds as long as bytes_ is not resized. The page is
    // widened before the multiplication, so the product is not cut to 32 bits.
    std::uint8_t* at(std::uint32_t page, std::size_t offset) {
        return reinterpret_cast<std::uint8_t*>(bytes_.data()) +
               std::size_t{page} * file_.pageSize() + offset;
    }
    std::uint32_t get32(std::uint32_t page, std::size_t offset) {
        const std::uint8_t* p = at(page, offset);
        // The top byte is cast before its shift: as a signed int, a byte of 0x80 or more shifted
        // by 24 would run into the sign bit.
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    void put32(std::uint32_t page, std::size_t offset, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) at(page, offset)[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void put16(std::uint32_t page, std::size_t offset, std::uint16_t v) {
        at(page, offset)[0] = static_cast<std::uint8_t>(v);
        at(page, offset)[1] = static_cast<std::uint8_t>(v >> 8);
    }

    // The name is fixed, so a second save to the same folder replaces the first. The path is of
    // use only while the folder exists.
    std::string save(const test::TempDir& dir) const {
        const std::string out = dir.file("damaged.mdb");
        test::WriteFileBytes(out, bytes_);
        return out;
    }

private:
    // The order of these members matters: bytes_ and file_ are built from path_, and catalog_ from
    // file_, so each must be declared after what it needs.
    std::string path_;
    std::string bytes_;
    jet::JetFile file_;
    jet::Catalog catalog_;
};

// compIndexTestV2000.mdb, Table1: a descending Long index over 512 rows; root page 29 lists
// leaf 32 and has leaf 33 as its tail. Its Jet 3 twin has leaves 37, 38 and 39.
constexpr const char* kCompIndex = "access-made/V2000/compIndexTestV2000.mdb";
constexpr const char* kCompIndex97 = "access-made/V1997/compIndexTestV1997.mdb";
constexpr std::uint32_t kFirstLeaf = 32;
// Where the entries of a Jet 4 index page start. After the five key bytes come three bytes of page
// number and one of row, so kEntries + 4 is the key's last byte and kEntries + 5 + 3 the row. The
// Jet 3 case uses 0xF8 instead.
constexpr std::size_t kEntries = 0x1E0;

struct Damage {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* file;
    std::function<void(AccessCopy&)> plant;
    const char* said;  // what kelvane-check must say
};

// Offsets are those of the Jet page formats, given in place by each case. In PageOwnedAndFree, the
// reference 1u << 8 has its row in the low byte and its page above that: row 0 of page 1, the map
// of the file's free pages.
const Damage kDamages[] = {
    {"FlippedByteInAnIndexEntry", kCompIndex,
     [](AccessCopy& c) { *c.at(kFirstLeaf, kEntries + 4) ^= 0x01; },
     "Table 'Table1', index 'CD_AGENTE': the entry for row"},
    {"FlippedByteInAJet3IndexEntry", kCompIndex97,
     [](AccessCopy& c) { *c.at(37, 0xF8 + 3) ^= 0x10; }, "holds another key than its row's values"},
    {"RowCountOffByOne", kCompIndex,
     [](AccessCopy& c) { c.put32(c.table("Table1").page, 16, 513); },
     "Table 'Table1': its definition records 513 rows, 512 were found"},
    {"Jet3RowCountOffByOne", "nwind.mdb",
     [](AccessCopy& c) {
         // A Jet 3 definition keeps its row count at offset 12, a Jet 4 one at 16. The table has
         // 91 rows, so one less gives the 90 in the message.
         const auto t = c.table("Customers");
         c.put32(t.page, 12, t.rowCount - 1);
     },
     "Table 'Customers': its definition records 90 rows, 91 were found"},
    {"PageOwnedByATableAndAnIndex", kCompIndex,
     [](AccessCopy& c) {
         // The table's first data page is added to the index's map and stays in the table's own,
         // so both claim it.
         const auto t = c.table("Table1");
         c.addToMap(t.realIndexes.at(0).ownedMap, c.firstDataPage(t));
     },
     "is owned twice: by table 'Table1' and by table 'Table1', index 'CD_AGENTE'"},
    {"PageOwnedAndFree", kCompIndex,
     [](AccessCopy& c) { c.addToMap(1u << 8, c.firstDataPage(c.table("Table1"))); },
     "is owned by table 'Table1' and listed as free"},
    {"MovedRowPointsToAWrongPage", "access-made/V2000/overflowTestV2000.mdb",
     [](AccessCopy& c) {
         const auto t = c.table("Table1");
         for (std::uint32_t page : jet::ReadUsageMap(c.file(), t.ownedMap).pages) {
             const jet::DataPage data(c.file().page(page), c.file().layout());
             for (unsigned r = 0; r < data.rowCount(); ++r) {
                 // Only a moved row has a pointer at its start; overwriting another row would
                 // damage its values instead.
                 if (!data.extent(r).moved()) continue;
                 // The pointer's page (bytes 1..3) set to the table definition's page.
                 std::uint8_t* pointer = c.at(page, data.extent(r).start);
                 // The page number is stored low byte first, and just its low byte is written
                 // here, so the definition's page must be below 256.
                 pointer[1] = static_cast<std::uint8_t>(t.page);
                 pointer[2] = pointer[3] = 0;
                 return;
             }
         }
         FAIL() << "no moved row";
     },
     "cannot be read: table 'Table1' is damaged"},
    {"LongValueChainCut", "access-made/V2000/test2V2000.mdb",
     // The 22970-byte value's first chunk (page 53, row 0) points on to page 54: cut there.
     [](AccessCopy& c) { c.put32(53, c.rowStart(53, 0), 0); },
     "row 0 cannot be read: table 'MSP_PROJECTS' is damaged: a long value's page chain ends "
     "early"},
    {"DataPageFreeSpaceCount", kCompIndex,
     [](AccessCopy& c) {
         // Bytes 2 and 3 hold the count. The new value, the low byte plus one, cannot equal the
         // old one, which is 256 times the high byte plus the low.
         const std::uint32_t page = c.firstDataPage(c.table("Table1"));
         c.put16(page, 2, static_cast<std::uint16_t>(*c.at(page, 2) + 1));
     },
     "its free-space count is"},
    {"DataPageRowOffset", kCompIndex,
     [](AccessCopy& c) { c.put16(c.firstDataPage(c.table("Table1")), 14 + 2, 0x0FFF); },
     "the offset of row 1 is wrong"},
    {"EntryPointsToAnotherRow", kCompIndex,
     [](AccessCopy& c) { *c.at(kFirstLeaf, kEntries + 5 + 3) ^= 0x01; }, "has no entry"},
    {"LeafChainBroken", kCompIndex, [](AccessCopy& c) { c.put32(kFirstLeaf, 16, 0); },
     "the leaf before it links on to page 0 instead (page 33)"},
    {"IndexPageMissingFromItsMap", kCompIndex,
     [](AccessCopy& c) { c.addToMap(c.table("Table1").realIndexes.at(0).ownedMap, 33, false); },
     "index 'CD_AGENTE': its page 33 is not among the pages its map gives it"},
    {"IndexPageOfAnotherTable", kCompIndex, [](AccessCopy& c) { c.put32(kFirstLeaf, 4, 99); },
     "an index page belongs to the table at page 99 (page 32)"},
    {"RootOnADataPage", kCompIndex,
     [](AccessCopy& c) {
         const auto t = c.table("Table1");
         // Find the block before writing, because the search matches on the old root page. The
         // root follows the four-byte map reference, hence the + 4.
         const std::size_t block = c.realIndexBlock(t, t.realIndexes.at(0));
         c.put32(t.page, block + 4, c.firstDataPage(t));
     },
     "it is no index page"},
    {"NullInAPrimaryKey", "access-made/V2000/indexTestV2000.mdb",
     [](AccessCopy& c) {
         // The last byte of a row is its null mask; column number 1 is the key `id`.
         const auto t = c.table("Table1");
         const std::uint32_t page = c.firstDataPage(t);
         // The extent's end is one past the row, so end - 1 is the mask. A set bit means that the
         // column has a value; clearing 1 << 1 = 0x02 makes `id` null while its index entry stays.
         const jet::DataPage data(c.file().page(page), c.file().layout());
         *c.at(page, data.extent(0).end - 1) &= static_cast<std::uint8_t>(~0x02);
     },
     "Table 'Table1', index 'PrimaryKey' allows no null, but row 0 of data page"},
    {"DuplicateKeysInAUniqueIndex", "complaints/complaints-source-jet4.mdb",
     [](AccessCopy& c) {
         // cProduct's index on ProdGrp holds many equal keys; mark it unique.
         const auto t = c.table("cProduct");
         // The name belongs to a logical index, which refers by number to the real index whose
         // block holds the flags.
         for (const auto& l : t.indexes) {
             if (l.name != "ProdGrp") continue;
             const auto& index = t.realIndexes.at(static_cast<std::size_t>(l.realIndex));
             *c.at(t.page, c.realIndexBlock(t, index) + 12) |= 0x01;
             return;
         }
         FAIL() << "no index ProdGrp";
     },
     "index 'ProdGrp' is unique, but two entries hold the same key"},
};

class PlantedDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(PlantedDamageTest, IsFoundAndSaidInPlainWords) {
    const Damage& d = GetParam();
    AccessCopy copy(d.file);
    // A failed ASSERT or FAIL inside the plant function leaves that function alone: the check
    // still runs, and the test is already marked as failed.
    d.plant(copy);
    test::TempDir dir;
    const std::string path = copy.save(dir);
    test::ProcessOptions options;
    // Set for the child, so that a value in the tester's own environment plays no part.
    options.env["KELVANE_DB_PASSWORD"] = "";
    const auto result = test::RunProcess(KELVANE_CHECK_EXE, {path}, options);
    // The status alone would not show which fault was found, nor the sentence alone that the file
    // was judged damaged, so both are checked, along with the closing verdict.
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(d.said), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("Damaged: "), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::check
