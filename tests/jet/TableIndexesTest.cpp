// Rows added to and written over in tables of Access's own files through TableWriter, whose
// every index is then kept: the file checked whole as kelvane-check does it, every index entry
// against its row; the distinct-key counts of the definition raised by the keys that are new;
// a unique index's duplicate refused before anything is written; 20,000 rows in random order
// splitting leaves and intermediate pages and growing the root.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "JetFiles.h"
#include "check/CheckJetFile.h"
#include "jet/Catalog.h"
#include "jet/FilePages.h"
#include "jet/IndexPage.h"
#include "jet/JetFile.h"
#include "jet/RowIndexKey.h"
#include "jet/TableRows.h"
#include "jet/TableWriter.h"
#include "jet/WriteError.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

using jet::JetField;
using jet::RowPointer;

// The fields of a row, owning their bytes.
struct OwnedRow {
    std::vector<std::string> texts;
    std::vector<std::vector<std::uint8_t>> stored;
    std::vector<JetField> fields;

    explicit OwnedRow(std::span<const JetField> from) : texts(from.size()), stored(from.size()) {
        for (std::size_t i = 0; i < from.size(); ++i) {
            texts[i].assign(from[i].bytes);
            stored[i].assign(from[i].stored.begin(), from[i].stored.end());
            fields.push_back(from[i]);
        }
        relink();
    }
    OwnedRow(const OwnedRow& other)
        : texts(other.texts), stored(other.stored), fields(other.fields) {
        relink();
    }
    void relink() {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i].bytes = texts[i];
            fields[i].stored = stored[i];
        }
    }
};

jet::TableDef TableNamed(const jet::PageReader& pages, const std::string& name) {
    jet::Catalog catalog(pages);
    const jet::CatalogEntry* entry = catalog.findTable(name);
    if (!entry) throw std::runtime_error("no table " + name);
    return catalog.tableDef(*entry);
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

// `text` with `mark` before it, kept within `most` characters (the end given up).
std::string Marked(const std::string& mark, const std::string& text, std::size_t most) {
    std::string out = mark + text;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
        if (++characters > most) {
            out.resize(i);
            break;
        }
    }
    return out;
}

// A row like `row` with other keys: its texts marked with `mark`, its Long values moved by
// `shift`, AutoNumbers left to the table.
OwnedRow Variant(const jet::TableDef& table, const OwnedRow& row, const std::string& mark,
                 std::int64_t shift, bool jet3) {
    OwnedRow v = row;
    for (auto& s : v.stored) s.clear();
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const jet::ColumnDef& c = table.columns[i];
        JetField& f = v.fields[i];
        if (c.autoNumber()) {
            f = JetField{};
        } else if (f.kind == JetField::Kind::Text && c.type == jet::JetType::Text) {
            v.texts[i] = Marked(mark, v.texts[i], static_cast<std::size_t>(c.size) / (jet3 ? 1 : 2));
        } else if (f.kind == JetField::Kind::Integer && c.type == jet::JetType::Long) {
            f.integer += shift;
        }
    }
    v.relink();
    return v;
}

std::vector<OwnedRow> ReadAll(const jet::PageReader& pages, const jet::TableDef& table,
                              std::vector<RowPointer>* ids = nullptr) {
    std::vector<OwnedRow> rows;
    jet::TableRows(pages, table).forEach([&](RowPointer id, std::span<const JetField> fields) {
        rows.emplace_back(fields);
        if (ids) ids->push_back(id);
    });
    return rows;
}

struct TableCase {
    const char* file;
    const char* table;
};

class TableIndexesTest : public ::testing::TestWithParam<TableCase> {};

// Each row of the table added again with other keys, then written over with other keys again;
// a row with the key of another refused, the file unchanged by it.
TEST_P(TableIndexesTest, RowsAddedAndWrittenOver) {
    const TableCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("copy.mdb");
    std::filesystem::copy_file(JetDataFile(c.file), path);
    std::vector<std::uint32_t> countsBefore;
    std::set<std::uint32_t> addedIds;
    std::size_t countRows = 0;
    {
        jet::FilePages store(path);
        const jet::TableDef table = TableNamed(store, c.table);
        for (const auto& index : table.realIndexes)
            countsBefore.push_back(index.uniqueEntryCount);
        const std::vector<OwnedRow> rows = ReadAll(store, table);
        ASSERT_FALSE(rows.empty());
        countRows = rows.size();
        jet::TableWriter writer(store, table);
        const bool jet3 = store.layout().jet3;
        std::vector<std::size_t> order(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(3));
        std::vector<std::pair<RowPointer, std::size_t>> added;
        for (std::size_t i : order)
            added.emplace_back(writer.insert(Variant(table, rows[i], "n", 100000, jet3).fields), i);
        for (const auto& [id, i] : added) {
            writer.update(id, Variant(table, rows[i], "u", 200000, jet3).fields);
            addedIds.insert(id.page << 8 | id.row);
        }
        store.sync();

        // A unique index refuses the key of a row it holds, before anything is written (an
        // AutoNumber key is the table's to give: no row can be given another's).
        const bool unique = std::any_of(
            table.realIndexes.begin(), table.realIndexes.end(), [&](const auto& index) {
                return index.unique() &&
                       std::none_of(index.columns.begin(), index.columns.end(), [&](auto& ic) {
                           const jet::ColumnDef* c = table.columnNumbered(ic.number);
                           return c && c->autoNumber();
                       });
            });
        if (unique) {
            const std::string before = ReadFileBytes(path);
            const OwnedRow again = Variant(table, rows[added[0].second], "u", 200000, jet3);
            try {
                writer.insert(again.fields);
                ADD_FAILURE() << "a duplicate key was let in";
            } catch (const jet::WriteError& e) {
                EXPECT_NE(std::string(e.what()).find("would create duplicate values in the "
                                                     "index, primary key, or relationship"),
                          std::string::npos)
                    << e.what();
            }
            if (added.size() > 1) {
                EXPECT_THROW(writer.update(added[1].first, again.fields), jet::WriteError);
            }
            store.sync();
            EXPECT_TRUE(ReadFileBytes(path) == before) << "a refused row changed the file";
        }
    }
    ExpectFileWhole(path);
    // mdb-export reads the table, the added rows with it.
    EXPECT_EQ(MdbExport(path, c.table).size(), 1 + 2 * countRows);

    // The counts of distinct keys grew by the keys that are new: at least by the written-over
    // rows' keys that no other row has, at most by two for each row added (its key when added,
    // its key when written over).
    const jet::JetFile file(path);
    const jet::TableDef table = TableNamed(file, c.table);
    std::vector<RowPointer> ids;
    const auto rows = ReadAll(file, table, &ids);
    for (std::size_t k = 0; k < table.realIndexes.size(); ++k) {
        const jet::RealIndexDef& index = table.realIndexes[k];
        jet::RowIndexKey keys(table, index, file.layout().jet3);
        std::set<std::vector<std::uint8_t>> original, written;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (index.ignoreNulls() && keys.allNull(rows[r].fields)) continue;
            std::vector<std::uint8_t> key;
            ASSERT_EQ(keys.make(rows[r].fields, key), jet::KeyFault::None);
            (addedIds.count(ids[r].page << 8 | ids[r].row) ? written : original).insert(key);
        }
        std::size_t fresh = 0;
        for (const auto& key : written) fresh += original.count(key) == 0;
        // Each written-over row first added its "n" key, then its "u" one.
        EXPECT_GE(index.uniqueEntryCount, countsBefore[k] + fresh) << "index " << k;
        EXPECT_LE(index.uniqueEntryCount, countsBefore[k] + 2 * addedIds.size()) << "index " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AccessMade, TableIndexesTest,
    ::testing::Values(
        TableCase{"access-made/V2000/indexTestV2000.mdb", "Table1"},
        TableCase{"access-made/V2000/compIndexTestV2000.mdb", "Table1"},
        TableCase{"access-made/V2000/testIndexPropertiesV2000.mdb", "TableIgnoreNulls2"},
        TableCase{"access-made/V2003/testIndexPropertiesV2003.mdb", "TableUnique2_temp"},
        TableCase{"access-made/V2003/testUnicodeCompV2003.mdb", "Table"},
        TableCase{"access-made/V1997/testIndexCodesV1997.mdb", "Table1_desc"},
        TableCase{"complaints/complaints-target-jet4.mdb", "cProduct"},
        TableCase{"complaints/complaints-target-jet4.mdb", "cSetSea2"}),
    [](const auto& info) {
        std::string name = std::filesystem::path(info.param.file).stem().string() + "_" +
                           info.param.table;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The key texts of the many-rows test: words of several scripts and numbers, so that keys
// share beginnings and differ in length.
std::string KeyText(std::uint32_t n) {
    static const char* parts[] = {"Éclair", "eclair", "Zebra", "Ωmega", "straße", "Ärger"};
    return std::string(parts[n % 6]) + " " + std::to_string(n * 7919u % 100003u) + " " +
           std::string(n % 37, 'x');
}

// 20,000 rows in random order into the empty table of bigIndexTest: its text index splits
// leaves and intermediate pages and grows its root; every key is then found once, in order.
TEST(TableIndexesTest, ManyRowsGrowTheTree) {
    TempDir dir;
    const std::string path = dir.file("big.mdb");
    std::filesystem::copy_file(JetDataFile("access-made/V2000/bigIndexTestV2000.mdb"), path);
    constexpr std::uint32_t kRows = 20000;
    std::vector<std::uint32_t> order(kRows);
    for (std::uint32_t i = 0; i < kRows; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    {
        jet::FilePages store(path);
        const jet::TableDef table = TableNamed(store, "Table1");
        jet::TableWriter writer(store, table);
        for (std::uint32_t n : order) {
            const std::string key = KeyText(n), other = "row " + std::to_string(n);
            JetField fields[2];
            fields[0] = {JetField::Kind::Text, 0, 0, key, {}};
            fields[1] = {JetField::Kind::Text, 0, 0, other, {}};
            writer.insert(fields);
        }
        store.sync();
    }
    ExpectFileWhole(path);

    const jet::JetFile file(path);
    const jet::TableDef table = TableNamed(file, "Table1");
    const jet::RealIndexDef& index = table.realIndexes.at(0);
    EXPECT_EQ(table.rowCount, kRows);
    EXPECT_EQ(index.uniqueEntryCount, kRows);
    // The keys in the order the index holds them are the keys sorted.
    jet::RowIndexKey keys(table, index, false);
    std::vector<std::vector<std::uint8_t>> expected;
    std::vector<std::string> texts(kRows);
    for (std::uint32_t n = 0; n < kRows; ++n) {
        texts[n] = KeyText(n);
        JetField fields[2];
        fields[0] = {JetField::Kind::Text, 0, 0, texts[n], {}};
        std::vector<std::uint8_t> key;
        ASSERT_EQ(keys.make(fields, key), jet::KeyFault::None);
        expected.push_back(key);
    }
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return jet::CompareIndexBytes(a, b) < 0; });
    std::vector<std::vector<std::uint8_t>> found;
    jet::Page held;
    const auto walk = jet::WalkIndex(
        [&](std::uint32_t n) -> std::span<const std::uint8_t> {
            held = file.page(n);
            return held.bytes();
        },
        file.pageCount(), index.rootPage, table.page, file.header().format,
        [&](const jet::IndexEntry& e) { found.emplace_back(e.key.begin(), e.key.end()); });
    EXPECT_TRUE(walk.faults.empty()) << Faults(walk.faults);
    EXPECT_EQ(found, expected);

    // Three levels at least: the root's last child is an intermediate page too.
    jet::IndexPage root, child;
    std::string fault;
    ASSERT_TRUE(root.parse(file.page(index.rootPage).bytes(), jet::JetFormat::Jet4, fault));
    ASSERT_FALSE(root.leaf());
    ASSERT_TRUE(child.parse(file.page(root.tail()).bytes(), jet::JetFormat::Jet4, fault));
    EXPECT_FALSE(child.leaf());
}

}  // namespace
}  // namespace kelvane::test
