// The reader's pages, catalog and table definitions on the 35 files Access made, against the
// listing in their README (made by an independent script and checked against mdb-count):
// every user table with its definition page, row count, column counts, columns, moved and
// flagged rows, usage-map kind, and every index with its columns, flags, root page and
// unique-entry count.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JetFiles.h"
#include "jet/Catalog.h"
#include "jet/DataPage.h"
#include "jet/JetFile.h"
#include "jet/ReadError.h"
#include "jet/TableRows.h"
#include "jet/UsageMap.h"

namespace kelvane::test {
namespace {

// One "  index " line of the listing. The real index is a position among the table's real indexes,
// which hold the columns, flags, root page and unique count that the logical index is compared by.
struct ListedIndex {
    std::string name;
    int realIndex = 0;
    std::string kind;     // "PRIMARY KEY", "FOREIGN KEY" or empty
    std::string columns;  // "a asc + b desc"
    int flags = 0;
    std::uint32_t rootPage = 0;
    std::uint32_t uniqueCount = 0;
};

// The type is kept in the listing's own spelling, which typeName produces for a column read from
// the file.
struct ListedColumn {
    std::string name;
    std::string type;
    bool autoNumber = false;
};

// The moved and flagged counts are compared with a count over the table's data pages, and the
// owned map is either "inline" or "reference".
struct ListedTable {
    std::string name;
    std::uint32_t tdefPage = 0;
    std::uint32_t rows = 0;
    int maxColumns = 0;
    int columns = 0;
    int moved = 0;
    int flagged = 0;
    std::string ownedMap;
    std::vector<ListedColumn> columnTypes;  // may stop short ("...")
    std::vector<ListedIndex> indexes;
};

struct ListedFile {
    std::string path;  // "V2000/x.mdb"
    std::string format;
    std::uint32_t pages = 0;
    std::uint32_t pageSize = 0;
    int sortOrder = 0;
    int sortVersion = 0;
    int codePage = 0;
    std::vector<ListedTable> tables;
};

// GoogleTest finds this by its argument's type and shows the path when it prints a parameter,
// instead of the bytes of the struct.
void PrintTo(const ListedFile& f, std::ostream* os) { *os << f.path; }

// The number written after `key` in `line` (decimal, or hexadecimal after "0x").
long numberAfter(const std::string& line, const std::string& key) {
    const auto at = line.find(key);
    // A missing key gives -1. Stored in an unsigned field it becomes 4294967295, so an incomplete
    // listing line fails its comparison instead of passing as zero.
    if (at == std::string::npos) return -1;
    const std::string rest = line.substr(at + key.size());
    // Reading stops at the first character that is not a digit, so "12, moved" gives 12, and
    // "0x1F" gives 31. Text without a leading number makes stol throw.
    return rest.rfind("0x", 0) == 0 ? std::stol(rest.substr(2), nullptr, 16) : std::stol(rest);
}

// The text of `line` between `from` and `to` (to the end when `to` is empty).
std::string between(const std::string& line, const std::string& from, const std::string& to) {
    const auto a = line.find(from);
    if (a == std::string::npos) return "";
    // The search for the end begins behind `from`, so both marks may be the same: between two
    // backquotes, "### `V2000/x.mdb`" gives "V2000/x.mdb". If the end mark is missing, the rest of
    // the line is returned.
    const auto b = to.empty() ? std::string::npos : line.find(to, a + from.size());
    return line.substr(a + from.size(), b == std::string::npos ? b : b - a - from.size());
}

// Each line is recognised by how it starts and is added to the last file or table read, so the
// listing must give a file before its tables and a table before its columns and indexes. A README
// that cannot be opened yields an empty list.
std::vector<ListedFile> readListing() {
    std::ifstream in(JetDataFile("access-made/README.md"));
    std::vector<ListedFile> files;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("### `V", 0) == 0) {
            ListedFile f;
            f.path = between(line, "`", "`");
            files.push_back(f);
        } else if (files.empty()) {
            // Text before the first file heading is skipped, as there is no last file yet for the
            // branches below to fill.
            continue;
        } else if (line.rfind("(Jet", 0) == 0) {
            ListedFile& f = files.back();
            // The four characters behind the bracket are the format, "Jet3" or "Jet4", in the
            // spelling the test compares with.
            f.format = line.substr(1, 4);
            f.pages = static_cast<std::uint32_t>(numberAfter(line, ", "));
            f.pageSize = static_cast<std::uint32_t>(numberAfter(line, "pages of "));
            f.sortOrder = static_cast<int>(numberAfter(line, "sort order "));
            // The version may be left out of the line. The -1 for a missing key is then raised to
            // 0.
            f.sortVersion = std::max(0L, numberAfter(line, " version "));
            f.codePage = static_cast<int>(numberAfter(line, "code page "));
        } else if (line.rfind("- table ", 0) == 0) {
            ListedTable t;
            t.name = between(line, "- table ", ": tdef page");
            t.tdefPage = static_cast<std::uint32_t>(numberAfter(line, "tdef page "));
            t.rows = static_cast<std::uint32_t>(numberAfter(line, ", rows "));
            t.maxColumns = static_cast<int>(numberAfter(line, "maxcols "));
            t.columns = static_cast<int>(numberAfter(line, "ncols "));
            t.moved = static_cast<int>(numberAfter(line, "moved "));
            // Here "0x8000 " is part of the label and not the value: "0x8000 3" gives 3.
            t.flagged = static_cast<int>(numberAfter(line, "0x8000 "));
            t.ownedMap = between(line, "owned-pages map ", "");
            files.back().tables.push_back(t);
        } else if (line.rfind("  cols: ", 0) == 0) {
            std::stringstream list(line.substr(8));
            std::string item;
            while (std::getline(list, item, ',')) {
                // The list is split at bare commas, so each item after the first still has the
                // space that followed its comma.
                if (item.front() == ' ') item.erase(0, 1);
                if (item == "...") break;
                ListedColumn c;
                // The suffix has to go before the type is split off. "ID long auto" is cut to "ID
                // long" and then gives the name "ID" and the type "long"; otherwise "auto" would
                // be taken for the type.
                if (item.size() > 5 && item.compare(item.size() - 5, 5, " auto") == 0) {
                    c.autoNumber = true;
                    item.resize(item.size() - 5);
                }
                // Splitting at the last space keeps names with spaces whole: "Order Date datetime"
                // gives "Order Date" and "datetime".
                const auto space = item.rfind(' ');
                c.name = item.substr(0, space);
                c.type = item.substr(space + 1);
                files.back().tables.back().columnTypes.push_back(c);
            }
        } else if (line.rfind("  index ", 0) == 0) {
            ListedIndex x;
            x.name = between(line, "  index ", " [real ");
            x.realIndex = static_cast<int>(numberAfter(line, " [real "));
            const std::string afterReal = between(line, "] ", ":");
            x.kind = afterReal;
            x.columns = between(line, ": ", "; flags");
            // An index that is no key has its colon right behind the bracket, as in "[real 0]: a
            // asc". What was read above assumes a kind between the two, so the kind is cleared and
            // the columns are taken again from behind "]: ".
            if (line.find("]: ") != std::string::npos) {
                x.kind.clear();
                x.columns = between(line, "]: ", "; flags");
            }
            x.flags = static_cast<int>(numberAfter(line, "flags "));
            x.rootPage = static_cast<std::uint32_t>(numberAfter(line, "root page "));
            x.uniqueCount = static_cast<std::uint32_t>(numberAfter(line, "unique-count "));
            files.back().tables.back().indexes.push_back(x);
        }
    }
    return files;
}

// The README's names for the column types.
std::string typeName(const jet::ColumnDef& c) {
    switch (c.type) {
        case jet::JetType::Boolean:
            return "bool";
        case jet::JetType::Byte:
            return "byte";
        case jet::JetType::Integer:
            return "int";
        case jet::JetType::Long:
            return "long";
        case jet::JetType::Currency:
            return "money";
        case jet::JetType::Single:
            return "single";
        case jet::JetType::Double:
            return "double";
        case jet::JetType::DateTime:
            return "datetime";
        case jet::JetType::Text:
            // Text is the one type whose size is part of its name, so a wrong column size shows up
            // as a wrong type, such as "text(50)" against "text(255)".
            return "text(" + std::to_string(c.size) + ")";
        case jet::JetType::Memo:
            return "memo";
        case jet::JetType::Ole:
            return "ole";
        case jet::JetType::Guid:
            return "guid";
        case jet::JetType::Numeric:
            return "numeric";
        default:
            // A type without a name here is shown by its number, so the failed comparison tells
            // which one it was.
            return "type " + std::to_string(c.type);
    }
}

class AccessMadeFile : public ::testing::TestWithParam<ListedFile> {};

TEST_P(AccessMadeFile, CatalogAndDefinitionsAreAsListed) {
    const ListedFile& listed = GetParam();
    const jet::JetFile file(JetDataFile("access-made/" + listed.path));
    EXPECT_EQ(file.header().format == jet::JetFormat::Jet3 ? "Jet3" : "Jet4", listed.format);
    EXPECT_EQ(file.pageCount(), listed.pages);
    EXPECT_EQ(file.pageSize(), listed.pageSize);
    EXPECT_EQ(file.header().sortOrder, listed.sortOrder);
    EXPECT_EQ(file.header().sortOrderVersion, listed.sortVersion);
    EXPECT_EQ(file.header().codePage, listed.codePage);
    EXPECT_TRUE(file.header().password.empty());

    const jet::Catalog catalog(file);
    // The global map marks free pages, those beyond the file's end among them.
    const jet::UsageMap free = jet::ReadFreePages(file);
    EXPECT_GT(free.pagesBeyondEnd, 0u);
    EXPECT_FALSE(free.contains(2)) << "the catalog's definition is in use";
    // Comparing the names as sets finds tables missing on either side, whatever order the catalog
    // gives them in.
    std::set<std::string> ours, theirs;
    for (const jet::CatalogEntry* e : catalog.userTables()) ours.insert(e->name);
    for (const ListedTable& t : listed.tables) theirs.insert(t.name);
    EXPECT_EQ(ours, theirs);

    for (const ListedTable& want : listed.tables) {
        SCOPED_TRACE(want.name);
        const jet::CatalogEntry* entry = catalog.findTable(want.name);
        ASSERT_NE(entry, nullptr);
        const jet::TableDef t = catalog.tableDef(*entry);
        EXPECT_EQ(t.page, want.tdefPage);
        EXPECT_EQ(t.rowCount, want.rows);
        EXPECT_EQ(t.maxColumns, want.maxColumns);
        EXPECT_EQ(static_cast<int>(t.columns.size()), want.columns);
        // The listing may name only the first columns, and the definition may hold fewer than
        // listed, so the loop ends at the shorter one. The full number of columns was compared
        // just above.
        for (std::size_t i = 0; i < want.columnTypes.size() && i < t.columns.size(); ++i) {
            EXPECT_EQ(t.columns[i].name, want.columnTypes[i].name);
            EXPECT_EQ(typeName(t.columns[i]), want.columnTypes[i].type) << t.columns[i].name;
            EXPECT_EQ(t.columns[i].autoNumber(), want.columnTypes[i].autoNumber)
                << t.columns[i].name;
        }

        const jet::UsageMap owned = jet::ReadUsageMap(file, t.ownedMap);
        EXPECT_EQ(owned.kind == jet::UsageMap::Kind::Inline ? "inline" : "reference",
                  want.ownedMap);
        int moved = 0, flagged = 0;
        // The counts are taken from the pages themselves. Of the owned pages only data pages that
        // name this table's definition page as their owner are counted, and every slot on them is
        // looked at, whatever its flags.
        for (std::uint32_t n : owned.pages) {
            const jet::Page page = file.page(n);
            if (page.type() != jet::PageType::Data) continue;
            const jet::DataPage data(page, file.layout());
            if (data.owner() != t.page) continue;
            for (unsigned r = 0; r < data.rowCount(); ++r) {
                const jet::RowExtent e = data.extent(r);
                moved += e.moved();
                flagged += (e.flags & jet::RowFlag::NotHeader) != 0;
            }
        }
        EXPECT_EQ(moved, want.moved);
        EXPECT_EQ(flagged, want.flagged);

        // Pages with room are pages the table owns; no owned page is free in the file's map;
        // a long-value column's pages are long-value pages.
        for (std::uint32_t n : jet::ReadUsageMap(file, t.freeSpaceMap).pages)
            EXPECT_TRUE(owned.contains(n)) << "page " << n;
        for (std::uint32_t n : owned.pages) EXPECT_FALSE(free.contains(n)) << "page " << n;
        for (const jet::ColumnDef& c : t.columns) {
            if (c.type != jet::JetType::Memo && c.type != jet::JetType::Ole) continue;
            // Without a map there is nothing to read the column's pages from, so a zero ends the
            // test here.
            ASSERT_NE(c.longValueOwnedMap, 0u) << c.name;
            for (std::uint32_t n : jet::ReadUsageMap(file, c.longValueOwnedMap).pages)
                EXPECT_TRUE(jet::DataPage(file.page(n), file.layout()).longValuePage())
                    << c.name << " page " << n;
        }

        // Both sides are turned into lines of the same form, so one comparison covers every
        // property and a failure shows the whole index. A change to the form must be made in both
        // loops.
        std::vector<std::string> ourIndexes, listedIndexes;
        for (const jet::LogicalIndexDef& x : t.indexes) {
            // The logical index only carries the number of its real one. With at(), a number out
            // of range throws and fails the test instead of reading past the vector.
            const jet::RealIndexDef& real = t.realIndexes.at(static_cast<std::size_t>(x.realIndex));
            std::string columns;
            for (const jet::IndexColumn& k : real.columns) {
                // Index columns are found by their column number, not by position. An unknown
                // number is written as "?", which makes the line differ instead of following a
                // null pointer.
                const jet::ColumnDef* c = t.columnNumbered(k.number);
                columns += (columns.empty() ? "" : " + ") + (c ? c->name : "?") +
                           (k.ascending ? " asc" : " desc");
            }
            const std::string kind = x.primaryKey()   ? "PRIMARY KEY"
                                     : x.foreignKey() ? "FOREIGN KEY"
                                                      : "";
            std::ostringstream line;
            // A line reads like "PrimaryKey [real 0] PRIMARY KEY: ID asc; flags 9; root 12, unique
            // 3". The flags are made an int because a stream writes a byte-sized integer as a
            // character.
            line << x.name << " [real " << x.realIndex << "] " << kind << ": " << columns
                 << "; flags " << int{real.flags} << "; root " << real.rootPage << ", unique "
                 << real.uniqueEntryCount;
            ourIndexes.push_back(line.str());
        }
        for (const ListedIndex& x : want.indexes) {
            std::ostringstream line;
            line << x.name << " [real " << x.realIndex << "] " << x.kind << ": " << x.columns
                 << "; flags " << x.flags << "; root " << x.rootPage << ", unique "
                 << x.uniqueCount;
            listedIndexes.push_back(line.str());
        }
        // The order of the indexes is not part of the comparison, so both lists are sorted first.
        std::sort(ourIndexes.begin(), ourIndexes.end());
        std::sort(listedIndexes.begin(), listedIndexes.end());
        EXPECT_EQ(ourIndexes, listedIndexes);
    }
}

// A row's identity is the page and slot of its header, also for a row whose data moved:
// reading a row by it gives what the walk gave, and a slot that holds no live row is refused.
TEST_P(AccessMadeFile, EveryRowReadsBackByItsIdentity) {
    const jet::JetFile file(JetDataFile("access-made/" + GetParam().path));
    const jet::Catalog catalog(file);
    for (const jet::CatalogEntry* entry : catalog.userTables()) {
        SCOPED_TRACE(entry->name);
        const jet::TableDef t = catalog.tableDef(*entry);
        // Two readers are used, so that reading single rows by identity does not go through the
        // reader whose walk is still under way.
        jet::TableRows walk(file, t);
        jet::TableRows byId(file, t);
        std::set<std::pair<std::uint32_t, int>> ids;
        int moved = 0;
        walk.forEach([&](jet::RowPointer id, std::span<const jet::JetField> fields) {
            EXPECT_TRUE(ids.insert({id.page, id.row}).second) << "one identity per row";
            // The slot is looked up on the page itself, apart from the row reader. The walk must
            // hand out the header's slot, also when the header only points to data stored
            // elsewhere, and never a deleted slot or one holding such moved data.
            const jet::RowExtent header =
                jet::DataPage(file.page(id.page), file.layout()).extent(id.row);
            EXPECT_FALSE(header.deleted() || header.notHeader());
            moved += header.moved();
            const auto again = byId.read(id);
            // A failure here leaves only the lambda, so this row's fields are not compared but the
            // walk goes on to the next row.
            ASSERT_EQ(again.size(), fields.size());
            for (std::size_t i = 0; i < fields.size(); ++i) {
                EXPECT_EQ(again[i].kind, fields[i].kind);
                EXPECT_EQ(again[i].integer, fields[i].integer);
                EXPECT_EQ(again[i].bytes, fields[i].bytes);
            }
        });
        // With every identity distinct, an equal count shows that the walk left out no row the
        // definition counts.
        EXPECT_EQ(ids.size(), t.rowCount);
        for (const ListedTable& want : GetParam().tables) {
            if (want.name == entry->name) {
                EXPECT_EQ(moved, want.moved);
            }
        }
        // Slots past the rows of the table's first page hold no row of it.
        if (!ids.empty()) {
            // The set is ordered by page first, so its first element is on the lowest page holding
            // a row. Slots count from 0: on a page with 5 rows the last is slot 4, and slot 5 must
            // be refused.
            const std::uint32_t page = ids.begin()->first;
            const unsigned rows = jet::DataPage(file.page(page), file.layout()).rowCount();
            EXPECT_THROW(byId.read({page, static_cast<std::uint8_t>(rows)}), jet::ReadError);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jet, AccessMadeFile, ::testing::ValuesIn(readListing()),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the folder and the extension are cut off:
                             // "V2000/testV2000.mdb" becomes "testV2000". The names must also
                             // differ from one another, so two folders cannot hold files of the
                             // same name.
                             std::string name = info.param.path;
                             name = name.substr(name.find('/') + 1);
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// An empty optional means that the property is absent, which is not the same as one set to false.
struct PropertyCase {
    const char* file;
    const char* table;
    const char* column;
    std::optional<bool> allowZeroLength;
    std::optional<bool> required;
    std::optional<std::string> defaultValue;
};

void PrintTo(const PropertyCase& c, std::ostream* os) {
    *os << c.file << " " << c.table << "." << c.column;
}

class ColumnProperty : public ::testing::TestWithParam<PropertyCase> {};

// The properties a designer set on a column, from the table's property blob in the catalog,
// in both blob formats; a property the designer never set is absent.
TEST_P(ColumnProperty, IsReadFromTheCatalogsPropertyBlob) {
    const PropertyCase& c = GetParam();
    const jet::JetFile file(JetDataFile(c.file));
    const jet::Catalog catalog(file);
    const jet::CatalogEntry* entry = catalog.findTable(c.table);
    ASSERT_NE(entry, nullptr);
    const jet::TableDef t = catalog.tableDef(*entry);
    const auto column = std::find_if(t.columns.begin(), t.columns.end(),
                                     [&](const jet::ColumnDef& d) { return d.name == c.column; });
    // This has to end the test, since the lines below read through the iterator.
    ASSERT_NE(column, t.columns.end());
    // An empty optional equals only another empty one, so a reader that reported false for a
    // property never set would fail here.
    EXPECT_EQ(column->properties.allowZeroLength, c.allowZeroLength);
    EXPECT_EQ(column->properties.required, c.required);
    EXPECT_EQ(column->properties.defaultValue, c.defaultValue);
}

// Default values are expected as the text of their expression and are not evaluated: "=No" keeps
// its equals sign, "GenGUID()" stays a call, and a number such as "1" is a string too.
INSTANTIATE_TEST_SUITE_P(
    Jet, ColumnProperty,
    ::testing::Values(
        PropertyCase{"nwind.mdb", "Order Details", "Quantity", std::nullopt, true, "1"},
        PropertyCase{"nwind.mdb", "Products", "Discontinued", std::nullopt, false, "=No"},
        PropertyCase{"nwind.mdb", "Categories", "CategoryName", false, true, std::nullopt},
        PropertyCase{"nwind.mdb", "Categories", "Picture", std::nullopt, false, std::nullopt},
        PropertyCase{"access-made/V1997/testIndexCodesV1997.mdb", "Table13", "data", std::nullopt,
                     std::nullopt, "GenGUID()"},
        PropertyCase{"access-made/V2000/testV2000.mdb", "Table1", "A", false, false, std::nullopt},
        PropertyCase{"access-made/V2000/testV2000.mdb", "Table1", "C", std::nullopt, false, "0"},
        PropertyCase{"complaints/complaints-target-jet4.mdb", "cSetSea2", "Tagger", false,
                     std::nullopt, std::nullopt}));

}  // namespace
}  // namespace kelvane::test
