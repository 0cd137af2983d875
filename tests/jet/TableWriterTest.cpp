#include "jet/TableWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "JetFiles.h"
#include "WriteFiles.h"
#include "jet/Catalog.h"
#include "jet/DataPage.h"
#include "jet/FilePages.h"
#include "jet/JetFile.h"
#include "jet/UsageMap.h"
#include "jet/WriteError.h"

namespace kelvane::jet {
namespace {

// A value for a case table: JetField holds views, these hold the bytes.
struct Val {
    JetField::Kind kind = JetField::Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;
};
Val Null() { return {}; }
Val Int(std::int64_t v) { return {JetField::Kind::Integer, v, 0, {}}; }
Val Real(double v) { return {JetField::Kind::Real, 0, v, {}}; }
Val Text(std::string s) { return {JetField::Kind::Text, 0, 0, std::move(s)}; }

std::vector<JetField> fieldsOf(const std::vector<Val>& values) {
    std::vector<JetField> out;
    for (const Val& v : values) {
        JetField f;
        f.kind = v.kind;
        f.integer = v.integer;
        f.real = v.real;
        f.bytes = v.bytes;
        out.push_back(f);
    }
    return out;
}

// What the reader gives back for a value written as `v`, in the same form.
Val valOf(const JetField& f) {
    return {f.kind, f.kind == JetField::Kind::Integer ? f.integer : 0,
            f.kind == JetField::Kind::Real ? f.real : 0, std::string(f.bytes)};
}
bool operator==(const Val& a, const Val& b) {
    return a.kind == b.kind && a.integer == b.integer && a.real == b.real && a.bytes == b.bytes;
}
std::ostream& operator<<(std::ostream& os, const Val& v) {
    switch (v.kind) {
        case JetField::Kind::Null:
            return os << "null";
        case JetField::Kind::Integer:
            return os << v.integer;
        case JetField::Kind::Real:
            return os << v.real;
        default:
            return os << '"' << (v.bytes.size() > 80 ? v.bytes.substr(0, 80) + "..." : v.bytes)
                      << "\" (" << v.bytes.size() << " bytes)";
    }
}

std::string repeat(const std::string& s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
}

// The pages that belong to every table but `except`: definitions, data pages, index pages and
// long-value pages, as the file says before the write.
std::map<std::uint32_t, std::string> otherTablesPages(const std::string& path,
                                                      const std::string& except) {
    JetFile file(path);
    const Catalog catalog(file);
    std::set<std::uint32_t> pages;
    for (const CatalogEntry& e : catalog.entries()) {
        if (!e.table() || e.name == except) continue;
        const TableDef t = catalog.tableDef(e);
        pages.insert(t.pages.begin(), t.pages.end());
        std::vector<std::uint32_t> maps = {t.ownedMap};
        for (const RealIndexDef& i : t.realIndexes) maps.push_back(i.ownedMap);
        for (const ColumnDef& c : t.columns)
            if (c.longValueOwnedMap) maps.push_back(c.longValueOwnedMap);
        for (const std::uint32_t m : maps) {
            const UsageMap map = ReadUsageMap(file, m);
            // Only the pages that are the table's own: a map may name pages Access reused.
            for (const std::uint32_t p : map.pages) {
                const Page page = file.page(p);
                if (page.type() == PageType::Data && page.u32(4) != t.page &&
                    page.u32(4) != 0x4C41564C)
                    continue;
                pages.insert(p);
            }
        }
    }
    std::map<std::uint32_t, std::string> out;
    for (const std::uint32_t p : pages) {
        const Page page = file.page(p);
        out[p] = std::string(page.bytes().begin(), page.bytes().end());
    }
    return out;
}

void expectOtherTablesUnchanged(const std::map<std::uint32_t, std::string>& before,
                                const std::string& path) {
    JetFile file(path);
    for (const auto& [n, bytes] : before) {
        const Page page = file.page(n);
        EXPECT_EQ(std::string(page.bytes().begin(), page.bytes().end()), bytes)
            << "page " << n << " of another table changed";
    }
}

// The rows a case writes, and what mdb-export shows for each (empty when its view of the value
// is not exact: long memos are cut at its buffer's size).
struct Row {
    std::vector<Val> values;
    std::vector<std::string> exported;
};

struct InsertCase {
    const char* name;
    const char* file;
    const char* table;
    std::vector<Row> rows;
};

const std::string kGreek = "Καλημέρα κόσμε";
const std::string kCjk = "漢字仮名交じり文";
const std::string kMixed = "Éclair, Ölmühle & 😀";

const InsertCase kInsertCases[] = {
    {"TextsInSeveralScripts",
     "access-made/V2000/testPromotionV2000.mdb",
     "jobDB1",
     {{{Int(1), Int(-7), Real(2.5), Text("Éclair"), Text(kGreek), Text(kCjk), Text(kMixed), Null(),
        Text("ab"), Real(1e300)},
       // mdb-export shows a character beyond U+FFFF (a surrogate pair) as "??".
       {"1", "-7", "2.5", "Éclair", kGreek, kCjk, "Éclair, Ölmühle & ??", "<NULL>", "ab",
        "1e+300"}},
      {{Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null()},
       {"<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>",
        "<NULL>"}},
      {{Int(2147483647), Int(-2147483648), Real(-0.125), Text(repeat("x", 255)),
        Text(repeat("й", 255)), Text("a"), Null(), Text("plain ascii text"), Null(), Real(0)},
       {"2147483647", "-2147483648", "-0.125", repeat("x", 255), repeat("й", 255), "a", "<NULL>",
        "plain ascii text", "<NULL>", "0"}}}},
    {"AfterDeletedRows",
     "access-made/V2003/delTestV2003.mdb",
     "Table",
     {{{Text("added"), Text("Ünïcödé")}, {"added", "Ünïcödé"}},
      {{Null(), Text(repeat("ab", 25))}, {"<NULL>", repeat("ab", 25)}}}},
    {"DecimalsAndAMemo",
     "access-made/V2000/fixedNumericTestV2000.mdb",
     "test",
     {{{Text("short memo"), Text("12"), Text("-3"), Text("0"), Text("7"), Text("-1"), Text("99")},
       {"short memo", "12", "-3", "0", "7", "-1", "99"}},
      {{Text(repeat("memo ", 1000)), Null(), Null(), Null(), Null(), Null(), Null()},
       {"", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>"}}}},
    {"Jet3Texts",
     "access-made/V1997/overflowTestV1997.mdb",
     "Table1",
     {{{Text("Crème brûlée"), Null(), Text("€ and œ"), Null(), Null(), Null(), Null(), Null(),
        Text(repeat("z", 50))},
       {"Crème brûlée", "<NULL>", "€ and œ", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>",
        repeat("z", 50)}}}},
};

class TableWriterInsertTest : public ::testing::TestWithParam<InsertCase> {};

// Rows added to an Access-made table read back value for value by our reader and by
// mdb-export, the other rows and every other table as they were, and kelvane-check finds the
// file whole.
TEST_P(TableWriterInsertTest, RowsReadBackEverywhere) {
    const InsertCase& c = GetParam();
    test::JetCopy copy(c.file);
    const auto before = test::MdbExport(copy.path(), c.table);
    const auto others = otherTablesPages(copy.path(), c.table);
    std::vector<RowPointer> ids;
    {
        FilePages pages(copy.path());
        const Catalog catalog(pages);
        const TableDef table = catalog.tableDef(*catalog.findTable(c.table));
        TableWriter writer(pages, table);
        for (const Row& r : c.rows) ids.push_back(writer.insert(fieldsOf(r.values)));
        EXPECT_EQ(writer.definition().rowCount, table.rowCount + c.rows.size());
        pages.sync();
    }
    JetFile file(copy.path());
    const Catalog catalog(file);
    const TableDef table = catalog.tableDef(*catalog.findTable(c.table));
    TableRows rows(file, table);
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
        const auto fields = rows.read(ids[r]);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(valOf(fields[i]), c.rows[r].values[i])
                << "row " << r << ", " << table.columns[i].name;
        }
    }
    std::uint64_t count = rows.forEach([](RowPointer, std::span<const JetField>) {});
    EXPECT_EQ(count, before.size() - 1 + c.rows.size());

    const auto after = test::MdbExport(copy.path(), c.table);
    ASSERT_EQ(after.size(), before.size() + c.rows.size());
    for (std::size_t r = 0; r + 1 < before.size(); ++r) EXPECT_EQ(after[r + 1], before[r + 1]);
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
        const auto& shown = after[before.size() + r];
        ASSERT_EQ(shown.size(), c.rows[r].exported.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (!c.rows[r].exported[i].empty() || c.rows[r].values[i].bytes.empty()) {
                EXPECT_EQ(shown[i], c.rows[r].exported[i]) << "row " << r << ", column " << i;
            }
    }
    expectOtherTablesUnchanged(others, copy.path());
    const auto check = test::CheckJet(copy.path());
    EXPECT_TRUE(check.ok) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Tables, TableWriterInsertTest, ::testing::ValuesIn(kInsertCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::jet
