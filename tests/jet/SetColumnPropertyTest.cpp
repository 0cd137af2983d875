// A column's AllowZeroLength written into copies of Access-made files and of the complaint
// system's target: read back by the reader and by mdb-prop, both ways, added where the
// column or the table had none; every other property, catalog row and table page unchanged,
// kelvane-check finding the file whole; and every refusal made before a byte is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "JetFiles.h"
#include "WriteFiles.h"
#include "jet/Catalog.h"
#include "jet/FilePages.h"
#include "jet/JetFile.h"
#include "jet/ReadError.h"
#include "jet/SetColumnProperty.h"
#include "jet/UsageMap.h"
#include "jet/WriteError.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

using Objects = std::map<std::string, std::map<std::string, std::string>>;

// What the reader sees of a file's catalog: every row's fields and property blob.
struct CatalogRow {
    std::string name;
    int type = 0;
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    std::uint32_t flags = 0;
    std::string properties;
    friend bool operator==(const CatalogRow&, const CatalogRow&) = default;
};

std::vector<CatalogRow> CatalogRows(const std::string& path) {
    const jet::JetFile file(path);
    const jet::Catalog catalog(file);
    std::vector<CatalogRow> out;
    for (const jet::CatalogEntry& e : catalog.entries())
        out.push_back({e.name, e.type, e.id, e.parentId, e.flags, e.properties});
    return out;
}

// The pages of every table but the catalog itself: definitions, data pages, index pages.
std::set<std::uint32_t> OtherTablesPages(const std::string& path) {
    const jet::JetFile file(path);
    const jet::Catalog catalog(file);
    std::set<std::uint32_t> pages;
    for (const jet::CatalogEntry& e : catalog.entries()) {
        if (!e.table() || e.tableDefPage() == 2) continue;
        const jet::TableDef t = catalog.tableDef(e);
        pages.insert(t.pages.begin(), t.pages.end());
        const auto owned = jet::ReadUsageMap(file, t.ownedMap).pages;
        pages.insert(owned.begin(), owned.end());
        for (const jet::RealIndexDef& x : t.realIndexes) {
            const auto index = jet::ReadUsageMap(file, x.ownedMap).pages;
            pages.insert(index.begin(), index.end());
        }
    }
    return pages;
}

std::optional<bool> ReaderAllowZeroLength(const std::string& path, const std::string& table,
                                          const std::string& column) {
    const jet::JetFile file(path);
    const jet::Catalog catalog(file);
    const jet::TableDef t = catalog.tableDef(*catalog.findTable(table));
    for (const jet::ColumnDef& c : t.columns)
        if (c.name == column) return c.properties.allowZeroLength;
    throw std::runtime_error("no column " + column);
}

void SetAllowZeroLength(const std::string& path, const std::string& table,
                        const std::string& column, bool value) {
    jet::FilePages store(path);
    jet::SetColumnProperty(store, table, column, "AllowZeroLength", value);
    store.sync();
}

struct PropertyCase {
    const char* file;
    const char* table;
    const char* column;
    bool value;
};

void PrintTo(const PropertyCase& c, std::ostream* os) {
    *os << c.file << " " << c.table << "." << c.column << " = " << c.value;
}

class AllowZeroLengthWritten : public ::testing::TestWithParam<PropertyCase> {};

// The property written, then written back the other way: each time the reader and mdb-prop
// read the new value and every other property of the table as before, the other rows of the
// catalog and the pages of every other table are byte for byte what they were, mdb-export
// reads every table as before, and kelvane-check finds the file whole.
TEST_P(AllowZeroLengthWritten, IsReadBackAndNothingElseChanges) {
    const PropertyCase& c = GetParam();
    const JetCopy copy(c.file);
    const std::string& path = copy.path();
    const std::string& original = copy.original();

    const std::vector<CatalogRow> rowsBefore = CatalogRows(path);
    const auto own = std::find_if(rowsBefore.begin(), rowsBefore.end(), [&](const CatalogRow& r) {
        return r.type == 1 && r.name == c.table;
    });
    ASSERT_NE(own, rowsBefore.end());
    // mdb-prop cannot read a table without a blob (it shows another row's), nor the column
    // blocks of a Jet 3 blob.
    const bool jet3 = jet::JetFile(path).layout().jet3;
    const Objects propsBefore =
        own->properties.empty() || jet3 ? Objects{} : MdbProp(path, c.table);
    const std::set<std::uint32_t> otherPages = OtherTablesPages(path);
    std::map<std::string, std::vector<std::vector<std::string>>> exported;
    for (const std::string& t : MdbTables(path)) exported[t] = MdbExport(path, t);
    const std::uint32_t pageSize = jet::JetFile(path).pageSize();

    for (const bool value : {c.value, !c.value}) {
        SCOPED_TRACE(value);
        SetAllowZeroLength(path, c.table, c.column, value);

        EXPECT_EQ(ReaderAllowZeroLength(path, c.table, c.column), value);
        if (!jet3) {
            Objects expected = propsBefore;
            expected[c.column]["AllowZeroLength"] = value ? "yes" : "no";
            EXPECT_EQ(MdbProp(path, c.table), expected);
        }

        const std::vector<CatalogRow> rowsAfter = CatalogRows(path);
        ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
        for (std::size_t i = 0; i < rowsBefore.size(); ++i) {
            if (rowsBefore[i].type == 1 && rowsBefore[i].name == c.table) {
                CatalogRow same = rowsAfter[i];
                same.properties = rowsBefore[i].properties;
                EXPECT_EQ(same, rowsBefore[i]) << "the table's other fields";
            } else {
                EXPECT_EQ(rowsAfter[i], rowsBefore[i]) << rowsBefore[i].name;
            }
        }
        const std::string now = ReadFileBytes(path);
        for (const std::uint32_t p : otherPages)
            EXPECT_EQ(now.compare(std::size_t{p} * pageSize, pageSize, original,
                                  std::size_t{p} * pageSize, pageSize),
                      0)
                << "page " << p;
        for (const auto& [t, rows] : exported) EXPECT_EQ(MdbExport(path, t), rows) << t;
        const CheckOutcome check = CheckJet(path);
        EXPECT_TRUE(check.ok) << check.out;
    }
}

constexpr const char* kTarget = "complaints/complaints-target-jet4.mdb";

INSTANTIATE_TEST_SUITE_P(
    Jet, AllowZeroLengthWritten,
    ::testing::Values(
        // The one change a run into the complaint system's file makes.
        PropertyCase{kTarget, "cSetSea2", "Tagger", true},
        // A column without properties, and a table without any.
        PropertyCase{kTarget, "cSetSea2", "Account", true},
        PropertyCase{kTarget, "cProduct", "ProdCode", true},
        PropertyCase{"access-made/V2000/testV2000.mdb", "Table1", "A", true},
        // A blob of 16 KB, on chained long-value pages.
        PropertyCase{"access-made/V2000/testV2000.mdb", "Table2", "column45", false},
        // A blob whose name list lacks the property's name.
        PropertyCase{"access-made/V2003/fixedTextTestV2003.mdb", "users", "c_user_login", true},
        // Jet 3: names in the file's code page.
        PropertyCase{"nwind.mdb", "Categories", "CategoryName", true},
        PropertyCase{"access-made/V1997/test2V1997.mdb", "MSP_PROJECTS", "PROJ_NAME", true}));

// The byte at which the table's blob starts in a file, found by its content (the test's own
// copy holds it once, inline in the catalog row).
std::size_t BlobAt(const std::string& file, const std::string& blob) {
    const std::size_t at = file.find(blob);
    if (at == std::string::npos || file.find(blob, at + 1) != std::string::npos)
        throw std::runtime_error("the blob is not in the file exactly once");
    return at;
}

struct RefusalCase {
    const char* what;
    const char* table;
    const char* column;
    // Damage done to the copy's cSetSea2 blob first: the byte at `offset` set to `byte`.
    std::optional<std::pair<std::size_t, char>> damage;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class PropertyRefused : public ::testing::TestWithParam<RefusalCase> {};

// Whatever refuses the change is found before anything is written: the file keeps every byte.
TEST_P(PropertyRefused, BeforeAnythingIsWritten) {
    const RefusalCase& c = GetParam();
    const JetCopy copy(kTarget);
    const std::string& path = copy.path();
    std::string bytes = copy.original();
    if (c.damage) {
        const jet::JetFile file(JetDataFile(kTarget));
        const std::string blob = jet::Catalog(file).findTable("cSetSea2")->properties;
        bytes[BlobAt(bytes, blob) + c.damage->first] = c.damage->second;
    }
    WriteFileBytes(path, bytes);
    try {
        SetAllowZeroLength(path, c.table, c.column, true);
        FAIL() << "not refused";
    } catch (const jet::WriteError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Jet, PropertyRefused,
    ::testing::Values(
        RefusalCase{"no such table", "cSetSea3", "Tagger", std::nullopt,
                    "there is no table 'cSetSea3'"},
        RefusalCase{"no such column", "cSetSea2", "Tag", std::nullopt,
                    "table 'cSetSea2' has no column 'Tag'"},
        RefusalCase{"a column of numbers", "cSetSea2", "SeaNo", std::nullopt, "holds no text"},
        // Tagger's block said to be longer than the blob.
        RefusalCase{"a damaged blob", "cSetSea2", "Tagger", std::make_pair(42, '\x22'),
                    "table 'cSetSea2': the table's properties are damaged: a block's length "
                    "does not fit at byte 42"},
        // Its one record's type said to be a number.
        RefusalCase{"a record that is no yes/no value", "cSetSea2", "Tagger",
                    std::make_pair(69, '\x03'),
                    "the property AllowZeroLength of column 'Tagger' is not a yes/no value"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Names are Access's: letter case does not tell them apart; the blob gets the definition's.
TEST(SetColumnProperty, FindsTheTableAndColumnWhateverTheirLetterCase) {
    const JetCopy copy(kTarget);
    const std::string& path = copy.path();
    SetAllowZeroLength(path, "CSETSEA2", "tagger", true);
    EXPECT_EQ(ReaderAllowZeroLength(path, "cSetSea2", "Tagger"), true);
    EXPECT_EQ(MdbProp(path, "cSetSea2").at("Tagger").at("AllowZeroLength"), "yes");
}

// The value a column already has writes nothing at all.
TEST(SetColumnProperty, WritesNothingForTheValueAlreadySet) {
    const JetCopy copy(kTarget);
    SetAllowZeroLength(copy.path(), "cSetSea2", "Tagger", false);
    EXPECT_EQ(ReadFileBytes(copy.path()), copy.original());
}

}  // namespace
}  // namespace kelvane::test
