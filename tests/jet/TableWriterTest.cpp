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
    {"EveryCommonTypeWithIndexes",
     "access-made/V2000/testV2000.mdb",
     "Table1",
     {{{Text("Éclair"), Text("hijk"), Int(2), Int(-222), Int(123456), Real(2.5),
        Text("2026-12-26 07:00:00"), Text("3.5000"), Int(1)},
       {"Éclair", "hijk", "2", "-222", "123456", "2.5", "2026-12-26 07:00:00", "3.5000", "1"}},
      {{Text("Eclair"), Null(), Int(255), Int(32767), Null(), Null(), Text("1899-12-30 12:30:00"),
        Text("-0.0001"), Int(0)},
       {"Eclair", "<NULL>", "255", "32767", "<NULL>", "<NULL>", "1899-12-30 12:30:00", "-0.0001",
        "0"}}}},
    {"FixedLengthTexts",
     "access-made/V2000/fixedTextTestV2000.mdb",
     "users",
     {{{Int(3), Text("ops"), Text("pw"), Text("-1"), Text("Opérateur"), Int(1), Int(7), Int(-1),
        Text("Y"), Text("2026-12-26 07:20:00")},
       {"3", "ops", "pw", "-1", "Opérateur", "1", "7", "-1", "Y", "2026-12-26 07:20:00"}}}},
    {"Jet3IndexedTable",
     "nwind.mdb",
     "Customers",
     {{{Text("ZZÉCL"), Text("Éclair Pâtisserie"), Text("Zoë Çelik"), Null(), Null(), Text("Nîmes"),
        Null(), Text("30000"), Text("France"), Null(), Null()},
       {"ZZÉCL", "Éclair Pâtisserie", "Zoë Çelik", "<NULL>", "<NULL>", "Nîmes", "<NULL>", "30000",
        "France", "<NULL>", "<NULL>"}}}},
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

// An open copy of a file with one table's writer.
struct Open {
    test::JetCopy copy;
    FilePages pages;
    Catalog catalog;
    TableDef table;
    TableWriter writer;
    Open(const std::string& file, const std::string& name)
        : copy(file),
          pages(copy.path()),
          catalog(pages),
          table(catalog.tableDef(*catalog.findTable(name))),
          writer(pages, table) {}
    std::size_t column(const std::string& name) const {
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            if (table.columns[i].name == name) return i;
        throw std::runtime_error("no column " + name);
    }
    std::vector<Val> read(RowPointer id) {
        TableRows rows(pages, table);
        std::vector<Val> out;
        for (const JetField& f : rows.read(id)) out.push_back(valOf(f));
        return out;
    }
};

// The live rows on the long-value pages of a column.
std::size_t liveLongValueRows(const PageReader& file, const ColumnDef& column) {
    std::size_t live = 0;
    for (const std::uint32_t p : ReadUsageMap(file, column.longValueOwnedMap).pages) {
        const DataPage page(file.page(p), file.layout());
        for (unsigned r = 0; r < page.rowCount(); ++r)
            if (!page.extent(r).deleted()) ++live;
    }
    return live;
}

// The bytes a memo's text is stored as: compressed when every character has one byte and
// there are more than two, UTF-16 otherwise (these tests' texts are ASCII or Greek).
std::size_t storedMemoBytes(const std::string& utf8) {
    if (utf8.find('\xCE') == std::string::npos && utf8.find('\xCF') == std::string::npos)
        return utf8.size() > 2 ? utf8.size() + 2 : 2 * utf8.size();
    return utf8.size();  // Greek: two UTF-8 bytes a character, two UTF-16 ones
}

// Memos of every length, in each of the three forms, ASCII (stored compressed) and Greek
// (stored as UTF-16); written over longer and shorter, the old long values freed.
TEST(TableWriterLongValueTest, MemosOfEveryLengthReadBackAndOldOnesAreFreed) {
    Open o("access-made/V2000/fixedNumericTestV2000.mdb", "test");
    const std::size_t memo = o.column("col1");
    const ColumnDef& column = o.table.columns[memo];
    const std::size_t liveBefore = liveLongValueRows(o.pages, column);
    const std::vector<std::string> texts = {"",
                                            "a",
                                            "ab",
                                            "abc",
                                            repeat("x", 62),
                                            repeat("x", 63),
                                            repeat("y", 700),
                                            repeat("z", 4074),
                                            repeat("z", 4075),
                                            repeat("w", 9000),
                                            repeat("long ", 20000),
                                            repeat("λ", 32),
                                            repeat("λ", 33),
                                            repeat("λ", 2038),
                                            repeat("λ", 2039),
                                            repeat("λόγος ", 10000)};
    std::vector<RowPointer> ids;
    for (const std::string& t : texts) {
        std::vector<Val> row(o.table.columns.size());
        row[memo] = Text(t);
        ids.push_back(o.writer.insert(fieldsOf(row)));
    }
    for (std::size_t k = 0; k < texts.size(); ++k)
        EXPECT_EQ(o.read(ids[k])[memo], Text(texts[k])) << "memo of " << texts[k].size();

    // Longer, shorter, null, and the same again (which keeps its pages).
    const std::vector<std::pair<std::size_t, std::string>> overwrites = {
        {1, repeat("grown ", 3000)},
        {10, "now short"},
        {15, repeat("μ", 3000)},
        {8, texts[8]},
        {9, ""}};
    for (const auto& [k, t] : overwrites) {
        std::vector<Val> row(o.table.columns.size());
        row[memo] = Text(t);
        o.writer.update(ids[k], fieldsOf(row));
    }
    std::vector<std::string> now = texts;
    for (const auto& [k, t] : overwrites) now[k] = t;
    std::size_t expectedLive = liveBefore;
    for (std::size_t k = 0; k < now.size(); ++k) {
        EXPECT_EQ(o.read(ids[k])[memo], Text(now[k])) << "memo " << k;
        const std::size_t bytes = storedMemoBytes(now[k]);
        // One row on a page of its own up to 4076 bytes, else pieces of 4072.
        if (bytes > 64) expectedLive += bytes <= 4076 ? 1 : (bytes + 4071) / 4072;
    }
    EXPECT_EQ(liveLongValueRows(o.pages, column), expectedLive)
        << "every long value has its rows, and no freed one keeps any";
    o.pages.sync();
    const auto shown = test::MdbExport(o.copy.path(), "test");
    ASSERT_EQ(shown.size(), 2 + texts.size());
    // mdb-export shows memos whole up to its buffer's size, and an empty one as null.
    for (std::size_t k = 0; k < now.size(); ++k)
        if (now[k].size() < 4000) {
            EXPECT_EQ(shown[2 + k][0], now[k].empty() ? test::kNullMark : now[k]) << "memo " << k;
        }
    const auto check = test::CheckJet(o.copy.path());
    EXPECT_TRUE(check.ok) << check.out;
}

// Rows written over with longer values: in place while the page has room, then moved behind
// an overflow pointer (the header keeps the row's identity), moved again when the moved data
// outgrows its new place, and back in place when they shrink; the rows Access itself moved
// too. Every row reads back, by our reader and mdb-export, after each step.
TEST(TableWriterUpdateTest, RowsThatGrowPastTheirPageMoveAndStillReadRight) {
    for (const char* file :
         {"access-made/V2000/overflowTestV2000.mdb", "access-made/V2003/overflowTestV2003.mdb",
          "access-made/V1997/overflowTestV1997.mdb"}) {
        SCOPED_TRACE(file);
        Open o(file, "Table1");
        const std::size_t columns = o.table.columns.size();
        const bool jet3 = o.pages.layout().jet3;
        // Texts of the longest the columns hold, not compressible: few rows fill a page.
        const std::string wide = jet3 ? repeat("w", 50) : repeat("ω", 50);
        auto row = [&](const std::string& text, std::size_t filled) {
            std::vector<Val> r(columns);
            for (std::size_t i = 0; i < filled; ++i) r[i] = Text(text);
            return r;
        };
        std::map<std::size_t, std::vector<Val>> expected;  // by row number in `ids`
        std::vector<RowPointer> ids;
        // The rows Access wrote, some of them moved already.
        TableRows(o.pages, o.table).forEach([&](RowPointer id, std::span<const JetField> f) {
            std::vector<Val> r;
            for (const JetField& x : f) r.push_back(valOf(x));
            expected[ids.size()] = r;
            ids.push_back(id);
        });
        const std::size_t accessRows = ids.size();
        for (int k = 0; k < 12; ++k) {
            expected[ids.size()] = row("s" + std::to_string(k), 1);
            ids.push_back(o.writer.insert(fieldsOf(expected[ids.size()])));
        }
        auto update = [&](std::size_t k, std::vector<Val> values) {
            o.writer.update(ids[k], fieldsOf(values));
            expected[k] = std::move(values);
            for (const auto& [n, r] : expected) ASSERT_EQ(o.read(ids[n]), r) << "row " << n;
        };
        auto headerFlags = [&](std::size_t k) {
            return DataPage(o.pages.page(ids[k].page), o.pages.layout()).extent(ids[k].row).flags;
        };
        for (std::size_t k = 0; k < accessRows; ++k) update(k, row(wide, columns));  // Access's
        update(accessRows, row(wide, 2));  // grown a little: in place while its page has room
        for (std::size_t k = accessRows + 1; k < ids.size(); ++k) update(k, row(wide, columns));
        EXPECT_EQ(headerFlags(ids.size() - 1), RowFlag::Moved);
        update(ids.size() - 1, row("back to short", 1));  // its moved data shrinks in place
        update(ids.size() - 1, row(wide, columns));
        // Its page filled with short rows, then grown: moved; the page its data went to
        // filled, then grown again: its data moves on, the header pointing to each place.
        auto movedTo = [&](std::size_t k) {
            const DataPage page(o.pages.page(ids[k].page), o.pages.layout());
            return page.page().u32(page.extent(ids[k].row).start);
        };
        auto fill = [&](std::uint32_t page) {
            for (int k = 0; k < 300; ++k) {
                if (DataPage(o.pages.page(page), o.pages.layout()).freeSpace() < 100) return;
                expected[ids.size()] = row("f", 1);
                ids.push_back(o.writer.insert(fieldsOf(expected[ids.size()])));
            }
            ADD_FAILURE() << "page " << page << " was not filled";
        };
        const std::size_t g = ids.size();
        expected[g] = row("g", 1);
        ids.push_back(o.writer.insert(fieldsOf(expected[g])));
        fill(ids[g].page);
        update(g, row(wide, 3));
        ASSERT_EQ(headerFlags(g), RowFlag::Moved);
        const std::uint32_t firstPlace = movedTo(g);
        fill(firstPlace >> 8);
        update(g, row(wide, columns));
        EXPECT_NE(movedTo(g), firstPlace) << "moved on";
        EXPECT_EQ(headerFlags(g), RowFlag::Moved);

        o.pages.sync();
        const auto shown = test::MdbExport(o.copy.path(), "Table1");
        ASSERT_EQ(shown.size(), 1 + ids.size());
        std::multiset<std::vector<std::string>> want, got(shown.begin() + 1, shown.end());
        for (const auto& [n, r] : expected) {
            std::vector<std::string> texts;
            for (const Val& v : r)
                texts.push_back(v.kind == JetField::Kind::Null ? test::kNullMark : v.bytes);
            want.insert(texts);
        }
        EXPECT_EQ(got, want);
        const auto check = test::CheckJet(o.copy.path());
        EXPECT_TRUE(check.ok) << check.out;
    }
}

// Enough rows of a page each to need hundreds of new pages: the table's inline owned-pages
// map is promoted to bitmap pages, and every row is still found.
TEST(TableWriterManyRowsTest, NewPagesPromoteTheTablesMap) {
    Open o("access-made/V2000/testPromotionV2000.mdb", "jobDB1");
    const std::string wide = repeat("Ж", 255);
    for (int k = 0; k < 600; ++k) {
        std::vector<Val> r(o.table.columns.size());
        r[0] = Int(k);
        for (std::size_t i = 3; i < 9; ++i) r[i] = Text(wide);
        o.writer.insert(fieldsOf(r));
    }
    EXPECT_EQ(ReadUsageMap(o.pages, o.table.ownedMap).kind, UsageMap::Kind::Reference);
    EXPECT_EQ(o.writer.definition().rowCount, 600u);
    o.pages.sync();
    const auto shown = test::MdbExport(o.copy.path(), "jobDB1");
    ASSERT_EQ(shown.size(), 601u);
    std::set<std::string> ids;
    for (std::size_t r = 1; r < shown.size(); ++r) {
        ids.insert(shown[r][0]);
        EXPECT_EQ(shown[r][8], wide);
    }
    EXPECT_EQ(ids.size(), 600u);
    const auto check = test::CheckJet(o.copy.path());
    EXPECT_TRUE(check.ok) << check.out;
}

struct RefusalCase {
    const char* name;
    const char* file;
    const char* table;
    bool update;  // of the table's first row, else an insert
    // Column name and value; the other columns null (an update: as they are).
    std::vector<std::pair<std::string, Val>> values;
    const char* said;
};

const RefusalCase kRefusals[] = {
    {"TextTooLong",
     "access-made/V2000/testPromotionV2000.mdb",
     "jobDB1",
     false,
     {{"JobName", Text(repeat("x", 256))}},
     "column 'JobName' of table 'jobDB1' holds at most 255 characters, not 256"},
    {"NumberOutOfRange",
     "access-made/V2000/testPromotionV2000.mdb",
     "jobDB1",
     false,
     {{"JobName", Text("ok")}, {"MainNumber", Int(2147483648)}},
     "column 'MainNumber' of table 'jobDB1' cannot hold 2147483648"},
    {"NoNumber",
     "access-made/V2000/testPromotionV2000.mdb",
     "jobDB1",
     false,
     {{"PhaseNumber", Text("two")}},
     "column 'PhaseNumber' of table 'jobDB1' cannot hold the value given (a Double column)"},
    {"EmptyTextNotAllowed",
     "access-made/V2000/testPromotionV2000.mdb",
     "jobDB1",
     false,
     {{"PulledBy", Text("")}},
     "column 'PulledBy' of table 'jobDB1' does not accept an empty text"},
    {"RequiredNull",
     "access-made/V2000/fixedTextTestV2000.mdb",
     "users",
     true,
     {{"c_user_pwd", Null()}},
     "column 'c_user_pwd' of table 'users' requires a value"},
    {"BadDate",
     "access-made/V2000/fixedTextTestV2000.mdb",
     "users",
     true,
     {{"d_stamp_", Text("2009-02-30 10:00:00")}},
     "column 'd_stamp_' of table 'users' cannot hold the value given (a Date/Time column)"},
    {"RowTooLong",
     "access-made/V2000/testV2000.mdb",
     "Table2",
     false,
     {},
     "a row of table 'Table2' is too long: 9096 bytes, at most 4060"},
};

class TableWriterRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A row that cannot be written is refused, saying why, before any page changes: the file is
// byte for byte as it was.
TEST_P(TableWriterRefusalTest, RefusesBeforeAnyPageChanges) {
    const RefusalCase& c = GetParam();
    Open o(c.file, c.table);
    std::vector<Val> values(o.table.columns.size());
    RowPointer first;
    if (c.update) {
        bool found = false;
        TableRows(o.pages, o.table).forEach([&](RowPointer id, std::span<const JetField> f) {
            if (found) return;
            found = true;
            first = id;
            for (std::size_t i = 0; i < f.size(); ++i) values[i] = valOf(f[i]);
        });
        ASSERT_TRUE(found);
    }
    for (const auto& [name, v] : c.values) values[o.column(name)] = v;
    if (c.values.empty())  // every text column at its longest
        for (std::size_t i = 0; i < values.size(); ++i)
            if (o.table.columns[i].type == JetType::Text)
                values[i] = Text(repeat("€", o.table.columns[i].size / 2));
    try {
        if (c.update)
            o.writer.update(first, fieldsOf(values));
        else
            o.writer.insert(fieldsOf(values));
        ADD_FAILURE() << "not refused";
    } catch (const WriteError& e) {
        EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
    o.pages.sync();
    EXPECT_TRUE(test::ReadFileBytes(o.copy.path()) == o.copy.original()) << "the file changed";
}

INSTANTIATE_TEST_SUITE_P(Rows, TableWriterRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows of tables with indexes written over where no index key changes: Yes/No values, dates,
// memos and an OLE value in an Access-made Jet 4 table, and a Jet 3 table of Access's sample;
// the rest of the file as it was.
TEST(TableWriterUpdateTest, RowsOfIndexedTablesWhereNoKeyChanges) {
    {
        Open o("access-made/V2000/test2V2000.mdb", "MSP_PROJECTS");
        const auto others = otherTablesPages(o.copy.path(), "MSP_PROJECTS");
        RowPointer id;
        std::vector<Val> values;
        TableRows(o.pages, o.table).forEach([&](RowPointer at, std::span<const JetField> f) {
            id = at;
            for (const JetField& x : f) values.push_back(valOf(x));
        });
        std::string ole;
        for (int k = 0; k < 30000; ++k) ole.push_back(static_cast<char>(k * 7 % 251 + 1));
        values[o.column("PROJ_OPT_CALC_ACT_COSTS")] = Int(0);
        values[o.column("PROJ_OPT_NEW_ARE_EFFORT_DRIVEN")] = Int(0);
        values[o.column("PROJ_INFO_CURRENT_DATE")] = Text("2026-12-26 06:50:00");
        values[o.column("PROJ_PROP_AUTHOR")] = Text("Ünïcödé author");
        values[o.column("PROJ_PROP_COMPANY")] = Text(repeat("Company ", 900));
        values[o.column("RESERVED_BINARY_DATA")] = {JetField::Kind::Blob, 0, 0, ole};
        o.writer.update(id, fieldsOf(values));
        EXPECT_EQ(o.read(id), values);
        o.pages.sync();
        const auto shown = test::MdbExport(o.copy.path(), "MSP_PROJECTS");
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1][o.column("PROJ_OPT_CALC_ACT_COSTS")], "0");
        EXPECT_EQ(shown[1][o.column("PROJ_PROP_AUTHOR")], "Ünïcödé author");
        EXPECT_EQ(shown[1][o.column("PROJ_INFO_CURRENT_DATE")], "2026-12-26 06:50:00");
        expectOtherTablesUnchanged(others, o.copy.path());
        const auto check = test::CheckJet(o.copy.path());
        EXPECT_TRUE(check.ok) << check.out;
    }
    {
        Open o("nwind.mdb", "Customers");
        const auto before = test::MdbExport(o.copy.path(), "Customers");
        const auto others = otherTablesPages(o.copy.path(), "Customers");
        std::vector<std::pair<RowPointer, std::vector<Val>>> rows;
        TableRows(o.pages, o.table).forEach([&](RowPointer at, std::span<const JetField> f) {
            std::vector<Val> r;
            for (const JetField& x : f) r.push_back(valOf(x));
            rows.emplace_back(at, r);
        });
        for (std::size_t k = 0; k < rows.size(); k += 10) {
            rows[k].second[o.column("ContactTitle")] = Text("Propriétaire & gérant");
            rows[k].second[o.column("Fax")] = Null();
            o.writer.update(rows[k].first, fieldsOf(rows[k].second));
        }
        for (const auto& [at, r] : rows) EXPECT_EQ(o.read(at), r);
        o.pages.sync();
        // mdb-export lists a moved row where its data now is: compared as sets.
        auto after = test::MdbExport(o.copy.path(), "Customers");
        ASSERT_EQ(after.size(), before.size());
        std::vector<std::vector<std::string>> want(before.begin() + 1, before.end());
        for (std::size_t k = 0; k < want.size(); k += 10) {
            want[k][o.column("ContactTitle")] = "Propriétaire & gérant";
            want[k][o.column("Fax")] = test::kNullMark;
        }
        after.erase(after.begin());
        std::sort(after.begin(), after.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(after, want);
        expectOtherTablesUnchanged(others, o.copy.path());
        const auto check = test::CheckJet(o.copy.path());
        EXPECT_TRUE(check.ok) << check.out;
    }
}

}  // namespace
}  // namespace kelvane::jet
