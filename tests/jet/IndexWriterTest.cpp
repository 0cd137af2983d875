// Entries removed from and added to the indexes of copies of files Access made (composite keys,
// descending columns, texts in several scripts, ignore-nulls, unique), each tree checked after
// the change and the file checked whole at the end as kelvane-check does it; enough keys to
// split leaves and intermediate pages and grow the root; a unique index's duplicates found.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "JetFiles.h"
#include "check/CheckJetFile.h"
#include "jet/Catalog.h"
#include "jet/FilePages.h"
#include "jet/IndexPage.h"
#include "jet/IndexWriter.h"
#include "jet/RowIndexKey.h"
#include "jet/TableRows.h"
#include "jet/UsageMap.h"
#include "jet/WriteError.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

using jet::JetField;
using jet::RowPointer;

// A row's fields kept after the reader has moved on.
class HeldRow {
public:
    HeldRow(RowPointer id, std::span<const JetField> fields) : id_(id) {
        for (const JetField& f : fields) {
            texts_.emplace_back(f.bytes);
            stored_.emplace_back(f.stored.begin(), f.stored.end());
            fields_.push_back(f);
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            fields_[i].bytes = texts_[i];
            fields_[i].stored = stored_[i];
        }
    }
    HeldRow(const HeldRow&) = delete;
    RowPointer id() const { return id_; }
    std::span<const JetField> fields() const { return fields_; }

private:
    RowPointer id_;
    std::vector<std::string> texts_;
    std::vector<std::vector<std::uint8_t>> stored_;
    std::vector<JetField> fields_;
};

std::vector<std::unique_ptr<HeldRow>> ReadRows(const jet::PageReader& pages,
                                               const jet::TableDef& table) {
    std::vector<std::unique_ptr<HeldRow>> rows;
    jet::TableRows(pages, table).forEach([&](RowPointer id, std::span<const JetField> fields) {
        rows.push_back(std::make_unique<HeldRow>(id, fields));
    });
    return rows;
}

jet::TableDef TableNamed(const jet::PageReader& pages, const std::string& name) {
    jet::Catalog catalog(pages);
    const jet::CatalogEntry* entry = catalog.findTable(name);
    if (!entry) throw std::runtime_error("no table " + name);
    return catalog.tableDef(*entry);
}

// A copy of an Access-made file in a temporary folder.
std::string CopyOf(const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(std::filesystem::path(name).filename().string());
    std::filesystem::copy_file(JetDataFile("access-made/" + name), path);
    return path;
}

// The index's tree walked as kelvane-check walks it: its faults, and its entries in order.
struct Walked {
    std::vector<std::string> faults;
    std::vector<std::vector<std::uint8_t>> entries;
    std::uint32_t pages = 0;
    std::set<std::uint32_t> pageNumbers;
};

Walked Walk(const jet::PageReader& pages, const jet::TableDef& table,
            const jet::RealIndexDef& index) {
    Walked w;
    jet::Page held;
    const auto result = jet::WalkIndex(
        [&](std::uint32_t n) -> std::span<const std::uint8_t> {
            held = pages.page(n);
            return held.bytes();
        },
        pages.pageCount(), index.rootPage, table.page, pages.header().format,
        [&](const jet::IndexEntry& e) {
            w.entries.emplace_back(e.keyAndRow.begin(), e.keyAndRow.end());
        },
        [&](std::uint32_t n) { w.pageNumbers.insert(n); });
    w.faults = result.faults;
    w.pages = result.pages;
    return w;
}

std::string Faults(const std::vector<std::string>& faults) {
    std::string text;
    for (const auto& f : faults) text += f + "\n";
    return text;
}

void ExpectFileWhole(const std::string& path) {
    const check::CheckReport report = check::CheckJetFile(path, /*exact=*/true);
    EXPECT_FALSE(report.damaged()) << Faults(report.faults);
}

struct TableCase {
    const char* file;
    const char* table;
};

class IndexWriterTableTest : public ::testing::TestWithParam<TableCase> {};

// Every entry of every index of the table taken out in random order (the tree checked half
// way and when empty), then put back in another order from the values alone, as a writer has
// them (no stored bytes): the entries are Access's own again, the keys counted as new are the
// distinct keys, and the file is whole at the end.
TEST_P(IndexWriterTableTest, EntriesTakenOutAndPutBack) {
    const TableCase& c = GetParam();
    TempDir dir;
    const std::string path = CopyOf(dir, c.file);
    std::mt19937 random(20);
    {
        jet::FilePages store(path);
        const jet::TableDef table = TableNamed(store, c.table);
        const auto rows = ReadRows(store, table);
        ASSERT_FALSE(rows.empty());
        for (const jet::RealIndexDef& index : table.realIndexes) {
            jet::IndexWriter writer(store, table, index);
            SCOPED_TRACE(writer.name());
            const Walked before = Walk(store, table, index);
            ASSERT_TRUE(before.faults.empty()) << Faults(before.faults);

            std::vector<const HeldRow*> order;
            for (const auto& r : rows) order.push_back(r.get());
            std::shuffle(order.begin(), order.end(), random);
            for (std::size_t i = 0; i < order.size(); ++i) {
                writer.remove(order[i]->fields(), order[i]->id());
                if (i + 1 == order.size() / 2 || i + 1 == order.size()) {
                    const Walked now = Walk(store, table, index);
                    EXPECT_TRUE(now.faults.empty()) << Faults(now.faults);
                }
            }
            const Walked emptied = Walk(store, table, index);
            EXPECT_TRUE(emptied.entries.empty());
            EXPECT_EQ(emptied.pages, 1u);

            std::shuffle(order.begin(), order.end(), random);
            std::set<std::vector<std::uint8_t>> keys;
            std::size_t fresh = 0;
            for (const HeldRow* r : order) {
                std::vector<JetField> values(r->fields().begin(), r->fields().end());
                // A date's text holds whole milliseconds, so a time between them comes with
                // its bytes.
                for (std::size_t i = 0; i < values.size(); ++i)
                    if (table.columns[i].type != jet::JetType::DateTime) values[i].stored = {};
                if (writer.add(values, r->id())) ++fresh;
            }
            const Walked after = Walk(store, table, index);
            EXPECT_TRUE(after.faults.empty()) << Faults(after.faults);
            EXPECT_EQ(after.entries, before.entries);
            // Distinct keys among the entries, from the entries themselves.
            for (const auto& e : after.entries) keys.insert({e.begin(), e.end() - 4});
            EXPECT_EQ(fresh, keys.size());
        }
        store.sync();
    }
    ExpectFileWhole(path);
}

INSTANTIATE_TEST_SUITE_P(
    AccessMade, IndexWriterTableTest,
    ::testing::Values(
        // A descending Long over two levels with nulls (Jet 4 and Jet 3).
        TableCase{"V2000/compIndexTestV2000.mdb", "Table1"},
        TableCase{"V1997/compIndexTestV1997.mdb", "Table1"},
        // Primary key, plain and foreign-key indexes; a deleted column.
        TableCase{"V2000/indexTestV2000.mdb", "Table1"},
        // Two-column ignore-nulls and unique indexes.
        TableCase{"V2000/testIndexPropertiesV2000.mdb", "TableIgnoreNulls2"},
        TableCase{"V2003/testIndexPropertiesV2003.mdb", "TableUnique2_temp"},
        // Texts of every character, ascending and descending, over two levels (Jet 3).
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table1"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table1_desc"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table12_desc_asc"},
        // Keys of Long, Integer, Double, Single, Date/Time, Currency, Byte, Yes/No and GUID
        // columns, both directions.
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table2_desc"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table3"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table4_desc"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table5"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table6"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table8_desc"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table9_desc"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table10"},
        TableCase{"V1997/testIndexCodesV1997.mdb", "Table13"},
        // Texts in several scripts, compressed and not (Jet 4).
        TableCase{"V2003/testUnicodeCompV2003.mdb", "Table"}),
    [](const auto& info) {
        std::string name = std::filesystem::path(info.param.file).stem().string() + "_" +
                           info.param.table;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The key texts of the many-keys test: words of two scripts and digits, so that keys share
// beginnings (the prefix) and differ in length.
std::string KeyText(std::uint32_t n) {
    static const char* parts[] = {"Éclair", "eclair", "Zebra", "Ωmega", "straße", "Ärger"};
    return std::string(parts[n % 6]) + " " + std::to_string(n * 7919u % 100003u) + " " +
           std::string(n % 37, 'x');
}

// 20,000 keys into an empty index, in random order, rising and falling: leaves and
// intermediate pages split and the root grows; every key is found once, in order; then all
// are taken out again in random order.
enum class KeyOrder { Random, Rising, Falling };

class ManyKeysTest : public ::testing::TestWithParam<KeyOrder> {};

TEST_P(ManyKeysTest, SplitAndGrowTheTree) {
    TempDir dir;
    const std::string path = CopyOf(dir, "V2000/bigIndexTestV2000.mdb");
    jet::FilePages store(path);
    const jet::TableDef table = TableNamed(store, "Table1");
    ASSERT_EQ(table.realIndexes.size(), 1u);
    const jet::RealIndexDef& index = table.realIndexes[0];
    jet::IndexWriter writer(store, table, index);

    constexpr std::uint32_t kKeys = 20000;
    std::vector<std::string> texts(kKeys);
    std::vector<JetField> fields(table.columns.size());
    auto rowOf = [](std::uint32_t n) {
        return RowPointer{100 + n / 200, static_cast<std::uint8_t>(n % 200)};
    };
    auto fieldsOf = [&](std::uint32_t n) {
        texts[n] = KeyText(n);
        fields[0] = {JetField::Kind::Text, 0, 0, texts[n], {}};
        fields[1] = {JetField::Kind::Text, 0, 0, "second", {}};
        return std::span<const JetField>(fields);
    };
    // Each key's entry, as the index is to hold it.
    jet::RowIndexKey keys(table, index, false);
    std::vector<std::vector<std::uint8_t>> entries(kKeys);
    for (std::uint32_t n = 0; n < kKeys; ++n) {
        ASSERT_EQ(keys.make(fieldsOf(n), entries[n]), jet::KeyFault::None);
        jet::AppendRowPointer(rowOf(n).page, rowOf(n).row, entries[n]);
    }
    auto less = [&](std::uint32_t a, std::uint32_t b) {
        return jet::CompareIndexBytes(entries[a], entries[b]) < 0;
    };
    std::vector<std::uint32_t> order(kKeys);
    for (std::uint32_t i = 0; i < kKeys; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), less);
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::uint32_t n : order) expected.push_back(entries[n]);
    if (GetParam() == KeyOrder::Random) std::shuffle(order.begin(), order.end(), std::mt19937(7));
    if (GetParam() == KeyOrder::Falling) std::reverse(order.begin(), order.end());
    for (std::uint32_t n : order) writer.add(fieldsOf(n), rowOf(n));

    Walked walked = Walk(store, table, index);
    EXPECT_TRUE(walked.faults.empty()) << Faults(walked.faults);
    EXPECT_EQ(walked.entries, expected);
    // Pages split near their middle are half full at least; keys that come in order leave
    // their pages full behind them.
    std::size_t leaves = 0, used = 0;
    const std::size_t capacity = jet::IndexPageLayout::For(jet::JetFormat::Jet4).capacity();
    for (std::uint32_t n : walked.pageNumbers) {
        jet::IndexPage page;
        std::string why;
        ASSERT_TRUE(page.parse(store.page(n).bytes(), jet::JetFormat::Jet4, why)) << why;
        if (!page.leaf()) continue;
        ++leaves;
        used += 4096 - 0x1E0 - page.freeSpace();
    }
    const double fill = static_cast<double>(used) / static_cast<double>(leaves * capacity);
    EXPECT_GT(fill, GetParam() == KeyOrder::Random ? 0.5 : 0.9);

    // The index's map holds its pages, the global map has them in use.
    const jet::UsageMap owned = jet::ReadUsageMap(store, index.ownedMap);
    EXPECT_EQ(std::set<std::uint32_t>(owned.pages.begin(), owned.pages.end()), walked.pageNumbers);
    const jet::UsageMap free = jet::ReadFreePages(store);
    for (std::uint32_t n : walked.pageNumbers) EXPECT_FALSE(free.contains(n)) << n;

    // The root is an intermediate page whose children are intermediate pages.
    jet::IndexPage root, child;
    std::string fault;
    ASSERT_TRUE(root.parse(store.page(index.rootPage).bytes(), jet::JetFormat::Jet4, fault));
    ASSERT_FALSE(root.leaf());
    ASSERT_TRUE(child.parse(store.page(root.tail()).bytes(), jet::JetFormat::Jet4, fault));
    EXPECT_FALSE(child.leaf());

    std::shuffle(order.begin(), order.end(), std::mt19937(8));
    for (std::size_t i = 0; i < order.size(); ++i) {
        writer.remove(fieldsOf(order[i]), rowOf(order[i]));
        if (i + 1 == kKeys / 2) {
            walked = Walk(store, table, index);
            EXPECT_TRUE(walked.faults.empty()) << Faults(walked.faults);
            EXPECT_EQ(walked.entries.size(), kKeys / 2);
        }
    }
    walked = Walk(store, table, index);
    EXPECT_TRUE(walked.faults.empty()) << Faults(walked.faults);
    EXPECT_TRUE(walked.entries.empty());
    EXPECT_EQ(walked.pages, 1u);
    const jet::UsageMap left = jet::ReadUsageMap(store, index.ownedMap);
    EXPECT_EQ(left.pages, std::vector<std::uint32_t>{index.rootPage});
}

INSTANTIATE_TEST_SUITE_P(IndexWriter, ManyKeysTest,
                         ::testing::Values(KeyOrder::Random, KeyOrder::Rising, KeyOrder::Falling),
                         [](const auto& info) {
                             switch (info.param) {
                                 case KeyOrder::Random:
                                     return std::string("Random");
                                 case KeyOrder::Rising:
                                     return std::string("Rising");
                                 case KeyOrder::Falling:
                                     break;
                             }
                             return std::string("Falling");
                         });

// A unique index finds a duplicate of another row's key, not of the row's own; a key of
// nulls only and an index that is not unique never have one; an entry that is not there
// cannot be removed.
TEST(IndexWriterTest, DuplicatesOfUniqueKeys) {
    TempDir dir;
    const std::string path = CopyOf(dir, "V2000/testIndexPropertiesV2000.mdb");
    jet::FilePages store(path);
    const jet::TableDef table = TableNamed(store, "TableUnique2_temp");
    const auto rows = ReadRows(store, table);
    ASSERT_GE(rows.size(), 2u);
    for (const jet::RealIndexDef& index : table.realIndexes) {
        ASSERT_TRUE(index.unique());
        jet::IndexWriter writer(store, table, index);
        SCOPED_TRACE(writer.name());
        jet::RowIndexKey keys(table, index, false);
        for (const auto& row : rows) {
            if (keys.allNull(row->fields())) {
                EXPECT_FALSE(writer.duplicates(row->fields(), std::nullopt));
                continue;
            }
            EXPECT_TRUE(writer.duplicates(row->fields(), std::nullopt));
            EXPECT_FALSE(writer.duplicates(row->fields(), row->id()));
            EXPECT_TRUE(writer.duplicates(row->fields(), RowPointer{row->id().page, 250}));
        }
        // A key no row has.
        std::vector<JetField> fresh(rows[0]->fields().begin(), rows[0]->fields().end());
        for (JetField& f : fresh)
            if (f.kind == JetField::Kind::Text) f.bytes = "a text no row holds";
        EXPECT_FALSE(writer.duplicates(fresh, std::nullopt));
        EXPECT_THROW(writer.remove(fresh, rows[0]->id()), jet::WriteError);
    }
    const jet::TableDef plain = TableNamed(store, "TableIgnoreNulls1");
    const auto plainRows = ReadRows(store, plain);
    for (const jet::RealIndexDef& index : plain.realIndexes) {
        if (index.unique()) continue;
        jet::IndexWriter writer(store, plain, index);
        for (const auto& row : plainRows) EXPECT_FALSE(writer.duplicates(row->fields(), std::nullopt));
    }
}

// What cannot be entered is refused, in words, before anything changes: a null in an index
// that allows none, a value its column's type cannot hold.
TEST(IndexWriterTest, RefusesWhatCannotBeEntered) {
    TempDir dir;
    const std::string path = CopyOf(dir, "V2000/indexTestV2000.mdb");
    const std::string before = ReadFileBytes(path);
    {
        jet::FilePages store(path);
        const jet::TableDef table = TableNamed(store, "Table1");
        const auto rows = ReadRows(store, table);
        for (const jet::RealIndexDef& index : table.realIndexes) {
            if (!index.required()) continue;
            jet::IndexWriter writer(store, table, index);
            std::vector<JetField> fields(rows[0]->fields().begin(), rows[0]->fields().end());
            fields[0] = JetField{};
            try {
                writer.check(fields);
                ADD_FAILURE() << "a null in " << writer.name() << " was let in";
            } catch (const jet::WriteError& e) {
                EXPECT_NE(std::string(e.what()).find("allows no null"), std::string::npos)
                    << e.what();
            }
            fields[0] = {JetField::Kind::Text, 0, 0, "not a number", {}};
            EXPECT_THROW(writer.add(fields, {300, 1}), jet::WriteError);
            fields[0] = {JetField::Kind::Integer, std::int64_t{1} << 40, 0, {}, {}};
            EXPECT_THROW(writer.add(fields, {300, 1}), jet::WriteError);
        }
        store.sync();
    }
    EXPECT_TRUE(ReadFileBytes(path) == before);
}

}  // namespace
}  // namespace kelvane::test
