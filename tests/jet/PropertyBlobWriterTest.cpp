// A table's property blob with one column property changed, on the blobs of files Access
// made (Jet 3 and Jet 4) and of the complaint system's target: the change read back by the
// reader, every other block kept byte for byte, and damaged blobs refused before any change.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "JetFiles.h"
#include "jet/Catalog.h"
#include "jet/JetFile.h"
#include "jet/PropertyBlobWriter.h"
#include "jet/TableDef.h"
#include "jet/WriteError.h"

namespace kelvane::test {
namespace {

struct StoredBlob {
    std::string bytes;
    bool jet3 = false;
    int codePage = 0;
};

StoredBlob BlobOf(const std::string& file, const std::string& table) {
    const jet::JetFile f(JetDataFile(file));
    const jet::Catalog catalog(f);
    const jet::CatalogEntry* entry = catalog.findTable(table);
    if (entry == nullptr) throw std::runtime_error("no table " + table + " in " + file);
    return {entry->properties, f.layout().jet3, f.header().codePage};
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// The blocks of a blob after its 4-byte magic, each without its length field (which grows
// with what is added to the block).
std::vector<std::string> BlocksOf(const std::string& blob) {
    std::vector<std::string> out;
    for (std::size_t at = 4; at + 4 <= blob.size();) {
        const std::uint32_t length = Le32(blob, at);
        if (length < 6 || length > blob.size() - at) break;
        out.push_back(blob.substr(at + 4, length - 4));
        at += length;
    }
    return out;
}

bool SameProperties(const jet::ColumnProperties& a, const jet::ColumnProperties& b) {
    return a.allowZeroLength == b.allowZeroLength && a.required == b.required &&
           a.defaultValue == b.defaultValue;
}

enum class Change {
    Flipped,      // the column's record changed in place
    RecordAdded,  // a record added to the column's block, its name already listed
    NameAdded,    // the same, with the name added to the name list
    BlockAdded,   // a block added for a column that had none
    BlobMade,     // a blob made for a table that had none
};

struct BlobCase {
    const char* file;
    const char* table;
    const char* column;
    bool value;
    Change change;
};

void PrintTo(const BlobCase& c, std::ostream* os) {
    *os << c.file << " " << c.table << "." << c.column << " = " << c.value;
}

class AllowZeroLengthInBlob : public ::testing::TestWithParam<BlobCase> {};

// The property set as asked, read back by the reader, and nothing else of the blob changed:
// every block but the name list and the column's own keeps its bytes and place; those two
// keep their old bytes as their start (a flip changes the one value byte). A second change
// of the same property is then a change in place.
TEST_P(AllowZeroLengthInBlob, IsSetAndEverythingElseKept) {
    const BlobCase& c = GetParam();
    const StoredBlob old = BlobOf(c.file, c.table);
    EXPECT_EQ(old.bytes.empty(), c.change == Change::BlobMade);
    const jet::PropertyBlob before = jet::ParsePropertyBlob(old.bytes, old.jet3, old.codePage);
    if (c.change == Change::Flipped) {
        ASSERT_NE(before.find(c.column), nullptr);
        ASSERT_EQ(before.find(c.column)->allowZeroLength, !c.value);
    } else if (c.change != Change::BlockAdded && c.change != Change::BlobMade) {
        ASSERT_NE(before.find(c.column), nullptr);
        ASSERT_FALSE(before.find(c.column)->allowZeroLength.has_value());
    } else {
        ASSERT_EQ(before.find(c.column), nullptr);
    }

    jet::PropertyBlobWriter writer(old.bytes, old.jet3, old.codePage);
    writer.setBoolean(c.column, "AllowZeroLength", c.value);
    const std::string changed = writer.bytes();

    const jet::PropertyBlob after = jet::ParsePropertyBlob(changed, old.jet3, old.codePage);
    ASSERT_NE(after.find(c.column), nullptr);
    EXPECT_EQ(after.find(c.column)->allowZeroLength, c.value);
    for (const auto& [name, props] : before.objects) {
        if (name == c.column) continue;
        const jet::ColumnProperties* now = after.find(name);
        ASSERT_NE(now, nullptr) << name;
        EXPECT_TRUE(SameProperties(props, *now)) << name;
    }
    if (c.change != Change::Flipped) {
        // The column's other properties are still there as well.
        const jet::ColumnProperties* was = before.find(c.column);
        jet::ColumnProperties expected = was ? *was : jet::ColumnProperties{};
        expected.allowZeroLength = c.value;
        EXPECT_TRUE(SameProperties(expected, *after.find(c.column)));
    }

    const std::vector<std::string> oldBlocks = BlocksOf(old.bytes);
    const std::vector<std::string> newBlocks = BlocksOf(changed);
    const std::size_t added = c.change == Change::BlobMade     ? 2
                              : c.change == Change::BlockAdded ? 1
                                                               : 0;
    ASSERT_EQ(newBlocks.size(), oldBlocks.size() + added);
    EXPECT_EQ(changed.substr(0, 4), old.jet3 ? std::string("KKD\0", 4) : std::string("MR2\0", 4));
    int differing = 0;
    for (std::size_t i = 0; i < oldBlocks.size(); ++i) {
        if (newBlocks[i] == oldBlocks[i]) continue;
        ++differing;
        if (c.change == Change::Flipped) {
            ASSERT_EQ(newBlocks[i].size(), oldBlocks[i].size());
            int bytes = 0;
            for (std::size_t k = 0; k < oldBlocks[i].size(); ++k)
                bytes += newBlocks[i][k] != oldBlocks[i][k];
            EXPECT_EQ(bytes, 1);
        } else {
            EXPECT_EQ(newBlocks[i].substr(0, oldBlocks[i].size()), oldBlocks[i]) << "block " << i;
        }
    }
    const int expectedDiffering = c.change == Change::Flipped || c.change == Change::RecordAdded ? 1
                                  : c.change == Change::NameAdded                                ? 2
                                                                  : 0;
    EXPECT_EQ(differing, expectedDiffering);
    // The record Access writes for a yes/no property, at the column block's end: its length,
    // the design flag, the type, the name's number, the value's length and the value.
    const std::string record = changed.substr(changed.size() - 9);
    if (c.change == Change::BlockAdded || c.change == Change::BlobMade) {
        EXPECT_EQ(record.substr(0, 4), std::string("\x09\x00\x01\x01", 4));
        EXPECT_EQ(record.substr(6), std::string("\x01\x00", 2) + (c.value ? '\x01' : '\x00'));
    }

    // Back again: in place now, and a flip back restores the file's own bytes.
    jet::PropertyBlobWriter again(changed, old.jet3, old.codePage);
    again.setBoolean(c.column, "AllowZeroLength", !c.value);
    EXPECT_EQ(again.bytes().size(), changed.size());
    if (c.change == Change::Flipped) {
        EXPECT_EQ(again.bytes(), old.bytes);
    }
    EXPECT_EQ(jet::ParsePropertyBlob(again.bytes(), old.jet3, old.codePage)
                  .find(c.column)
                  ->allowZeroLength,
              !c.value);
    // The same value once more changes nothing.
    jet::PropertyBlobWriter same(changed, old.jet3, old.codePage);
    same.setBoolean(c.column, "AllowZeroLength", c.value);
    EXPECT_EQ(same.bytes(), changed);
}

constexpr const char* kTarget = "complaints/complaints-target-jet4.mdb";

INSTANTIATE_TEST_SUITE_P(
    Jet, AllowZeroLengthInBlob,
    ::testing::Values(
        BlobCase{kTarget, "cSetSea2", "Tagger", true, Change::Flipped},
        BlobCase{"access-made/V2000/testV2000.mdb", "Table1", "A", true, Change::Flipped},
        BlobCase{"access-made/V2000/testV2000.mdb", "Table2", "column45", false, Change::Flipped},
        BlobCase{"nwind.mdb", "Categories", "CategoryName", true, Change::Flipped},
        BlobCase{"access-made/V1997/testV1997.mdb", "Table2", "column2", false, Change::Flipped},
        BlobCase{"access-made/V2000/testV2000.mdb", "Table1", "C", true, Change::RecordAdded},
        BlobCase{"access-made/V2003/fixedTextTestV2003.mdb", "users", "c_user_login", true,
                 Change::NameAdded},
        BlobCase{"access-made/V1997/test2V1997.mdb", "MSP_PROJECTS", "PROJ_NAME", true,
                 Change::NameAdded},
        BlobCase{kTarget, "cSetSea2", "Account", true, Change::BlockAdded},
        // Names outside ASCII in the file's code page (Jet 3) and in UCS-2 (Jet 4).
        BlobCase{"nwind.mdb", "Categories", "Catégorie", false, Change::BlockAdded},
        BlobCase{kTarget, "cSetSea2", "Tagger Écrit", true, Change::BlockAdded},
        BlobCase{kTarget, "cProduct", "ProdCode", true, Change::BlobMade},
        BlobCase{"complaints/complaints-source-jet4.mdb", "ccaccnts", "Account", false,
                 Change::BlobMade}));

// The table's blob of the complaint target, cSetSea2: the name list (AllowZeroLength) at 4,
// Tagger's block at 42 (object header at 48, its name's length at 52), its one record at 66.
const StoredBlob& TaggerBlob() {
    static const StoredBlob blob = BlobOf(kTarget, "cSetSea2");
    return blob;
}

struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

class DamagedBlob : public ::testing::TestWithParam<Damage> {};

// Every length the blob holds is checked before anything is changed: a blob written back on
// a wrong reading would lose what follows the fault.
TEST_P(DamagedBlob, IsRefusedBeforeAnyChange) {
    std::string blob = TaggerBlob().bytes;
    ASSERT_EQ(blob.size(), 75u);
    ASSERT_EQ(Le32(blob, 42), 33u);
    GetParam().apply(blob);
    try {
        jet::PropertyBlobWriter writer(blob, false, 0);
        writer.setBoolean("Tagger", "AllowZeroLength", true);
        FAIL() << "accepted: " << GetParam().what;
    } catch (const jet::WriteError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the table's properties are damaged: ", 0), 0u)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jet, DamagedBlob,
    ::testing::Values(
        Damage{"another magic", [](std::string& b) { b[2] = '3'; }},
        Damage{"the Jet 3 magic in a Jet 4 file", [](std::string& b) { b.replace(0, 3, "KKD"); }},
        Damage{"a block longer than the blob", [](std::string& b) { b[42] = 34; }},
        Damage{"a block shorter than its header", [](std::string& b) { b[42] = 5; }},
        Damage{"the last byte cut off", [](std::string& b) { b.pop_back(); }},
        Damage{"bytes after the last block", [](std::string& b) { b += "\x03\x00\x00"; }},
        Damage{"a name past its list", [](std::string& b) { b[10] = 32; }},
        Damage{"an object header past its block", [](std::string& b) { b[48] = 0x40; }},
        Damage{"an object's name past its header", [](std::string& b) { b[52] = 14; }},
        Damage{"a record of length zero", [](std::string& b) { b[66] = 0; }},
        Damage{"a record's value past it", [](std::string& b) { b[72] = 2; }},
        Damage{"a record naming no listed name", [](std::string& b) { b[70] = 1; }},
        Damage{"a second name list", [](std::string& b) { b += b.substr(4, 38); }}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PropertyBlobWriter, RefusesToStoreAYesNoValueOverAnotherType) {
    const StoredBlob old = BlobOf("access-made/V2000/testV2000.mdb", "Table1");
    jet::PropertyBlobWriter writer(old.bytes, old.jet3, old.codePage);
    EXPECT_THROW(writer.setBoolean("A", "ColumnWidth", true), jet::WriteError);
    EXPECT_EQ(writer.bytes(), old.bytes);
}

TEST(PropertyBlobWriter, RefusesANameTheFilesCodePageCannotHold) {
    const StoredBlob old = BlobOf("nwind.mdb", "Categories");
    jet::PropertyBlobWriter writer(old.bytes, old.jet3, old.codePage);
    EXPECT_THROW(writer.setBoolean("Ωμέγα", "AllowZeroLength", true), jet::WriteError);
    EXPECT_EQ(writer.bytes(), old.bytes);
}

}  // namespace
}  // namespace kelvane::test
