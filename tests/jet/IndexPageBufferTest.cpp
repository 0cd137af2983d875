// Index pages taken apart and put together again: every index page of the files Access made,
// re-encoded, reads back the same, and where Access's shared prefix is the one the rule gives,
// byte for byte; entries inserted and erased keep their order and encode into valid pages;
// an overfull page is cut where both parts fit.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "JetFiles.h"
#include "jet/Catalog.h"
#include "jet/IndexPage.h"
#include "jet/IndexPageBuffer.h"
#include "jet/JetFile.h"

namespace kelvane::test {
namespace {

using jet::IndexPage;
using jet::IndexPageBuffer;
using jet::JetFormat;

// Appends the row pointer to the key as an index entry holds it: three bytes of page number, high
// byte first, then the slot. The key 7F 10 with page 5 and slot 2 becomes 7F 10 00 00 05 02. Page
// bits above the 24th are dropped.
std::vector<std::uint8_t> Entry(std::vector<std::uint8_t> key, std::uint32_t page,
                                std::uint8_t slot) {
    key.push_back(static_cast<std::uint8_t>(page >> 16));
    key.push_back(static_cast<std::uint8_t>(page >> 8));
    key.push_back(static_cast<std::uint8_t>(page));
    key.push_back(slot);
    return key;
}

// Flattens a parsed page into plain byte vectors so that two pages can be compared in one step,
// whatever prefix each of them stores. On an intermediate page only the low byte of the child is
// added, so a caller that needs the whole child number has to compare it separately.
std::vector<std::vector<std::uint8_t>> Entries(const IndexPage& page) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : page.entries()) {
        std::vector<std::uint8_t> bytes(e.keyAndRow.begin(), e.keyAndRow.end());
        if (!page.leaf()) bytes.push_back(static_cast<std::uint8_t>(e.child & 0xFF));
        out.push_back(bytes);
    }
    return out;
}

// The index pages of every table of a file, by page number.
std::map<std::uint32_t, std::vector<std::uint8_t>> IndexPages(const jet::JetFile& file) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> pages;
    jet::Catalog catalog(file);
    for (const auto& entry : catalog.entries()) {
        if (!entry.table()) continue;
        const jet::TableDef table = catalog.tableDef(entry);
        for (const auto& index : table.realIndexes) {
            // Holds the page whose bytes the walk is reading. The span handed out below comes from
            // this object, so it must outlive the callback, and the next read replaces it.
            jet::Page held;
            // The entry callback does nothing because only whole pages are wanted here; the last
            // callback copies each page it is told of under its number.
            jet::WalkIndex(
                [&](std::uint32_t n) -> std::span<const std::uint8_t> {
                    held = file.page(n);
                    return held.bytes();
                },
                file.pageCount(), index.rootPage, table.page, file.header().format,
                [](const jet::IndexEntry&) {},
                [&](std::uint32_t n) {
                    const auto b = file.page(n).bytes();
                    pages[n].assign(b.begin(), b.end());
                });
        }
    }
    return pages;
}

TEST(IndexPageBufferTest, AccessPagesReadBackAsTheyWere) {
    const char* files[] = {"V1997/compIndexTestV1997.mdb",     "V1997/testIndexCodesV1997.mdb",
                           "V2000/compIndexTestV2000.mdb",     "V2000/indexTestV2000.mdb",
                           "V2000/testIndexPropertiesV2000.mdb", "V2003/testUnicodeCompV2003.mdb",
                           "V2003/bigIndexTestV2003.mdb"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        // Count what was really compared; without the checks on them at the end, a file that
        // yielded no index pages would pass unnoticed.
        std::size_t pagesSeen = 0, sameBytes = 0;
        const jet::JetFile file(JetDataFile(std::string("access-made/") + name));
        const JetFormat format = file.header().format;
        const auto& l = jet::IndexPageLayout::For(format);
        for (const auto& [number, bytes] : IndexPages(file)) {
            SCOPED_TRACE("page " + std::to_string(number));
            IndexPageBuffer buffer;
            std::string fault;
            ASSERT_TRUE(buffer.decode(bytes, format, fault)) << fault;
            std::vector<std::uint8_t> encoded;
            buffer.encode(encoded);
            IndexPage before, after;
            ASSERT_TRUE(before.parse(bytes, format, fault)) << fault;
            ASSERT_TRUE(after.parse(encoded, format, fault)) << fault;
            EXPECT_EQ(after.leaf(), before.leaf());
            EXPECT_EQ(after.tdefPage(), before.tdefPage());
            EXPECT_EQ(after.previous(), before.previous());
            EXPECT_EQ(after.next(), before.next());
            EXPECT_EQ(after.tail(), before.tail());
            // Checked within the new page and not against the old one, since a different prefix
            // length changes the room the entries take.
            EXPECT_EQ(after.freeSpace(), after.expectedFreeSpace());
            EXPECT_EQ(Entries(after), Entries(before));
            // Entries compares only the low byte of a child, so the full numbers are compared
            // here.
            for (std::size_t i = 0; i < before.entries().size(); ++i)
                EXPECT_EQ(after.entries()[i].child, before.entries()[i].child);
            EXPECT_EQ(encoded[l.nodeMark], before.leaf() ? 0 : 1);
            ++pagesSeen;
            // Access often stores no prefix where one is possible. Where it chose the one the
            // rule gives, the page up to the end of its entries is Access's own, header and
            // bitmap included.
            if (after.prefixSize() == before.prefixSize()) {
                // Free space lies behind the entries, so this is the length of header, bitmap and
                // entries together. What follows is left out of the comparison.
                const std::size_t used = l.pageSize - before.freeSpace();
                std::vector<std::uint8_t> a(bytes.begin(), bytes.begin() + used);
                std::vector<std::uint8_t> b(encoded.begin(), encoded.begin() + used);
                // The encoder leaves bytes 8 to 11 of a Jet 4 page zero, so they are cleared in
                // the copy of Access's page before the two are compared.
                if (format == JetFormat::Jet4) a[8] = a[9] = a[10] = a[11] = 0;
                EXPECT_EQ(b, a);
                ++sameBytes;
            }
        }
        EXPECT_GT(pagesSeen, 0u);
        EXPECT_GT(sameBytes, 0u);
    }
}

TEST(IndexPageBufferTest, EditsKeepOrderAndEncodeValidPages) {
    for (const JetFormat format : {JetFormat::Jet3, JetFormat::Jet4}) {
        SCOPED_TRACE(format == JetFormat::Jet3 ? "Jet 3" : "Jet 4");
        IndexPageBuffer page(format, true, 24);
        // Keys sharing a three-byte start, added out of order.
        for (int k : {50, 10, 30, 20, 40, 60, 0}) {
            // Page and slot are the same for all, so the entries differ only in the fourth key
            // byte and their order is that of k.
            const auto e = Entry({0x7F, 0x80, 0x00, static_cast<std::uint8_t>(k)}, 100, 1);
            // insert puts the entry at the position it is given; the order comes from asking
            // lowerBound for that position first.
            page.insert(page.lowerBound(e), e);
        }
        page.erase(page.lowerBound(Entry({0x7F, 0x80, 0x00, 30}, 100, 1)));
        std::vector<std::uint8_t> bytes;
        page.encode(bytes);
        IndexPage parsed;
        std::string fault;
        ASSERT_TRUE(parsed.parse(bytes, format, fault)) << fault;
        // The six remaining keys share 7F 80 00 and part at the fourth byte.
        EXPECT_EQ(parsed.prefixSize(), 3u);
        EXPECT_EQ(parsed.freeSpace(), parsed.expectedFreeSpace());
        std::vector<int> keys;
        for (const auto& e : parsed.entries()) keys.push_back(e.key[3]);
        EXPECT_EQ(keys, (std::vector<int>{0, 10, 20, 40, 50, 60}));
        // An entry is four key bytes and four of row pointer. The first is stored whole in 8
        // bytes, the other five without the three shared bytes in 5 each: 33 in all.
        EXPECT_EQ(page.storedSize(), 8 + 5 * 5u);

        // An intermediate page: the child is kept when its key changes.
        IndexPageBuffer node(format, false, 24);
        node.insert(0, IndexPageBuffer::NodeEntry(Entry({0x7F, 0x10}, 5, 2), 77));
        // Replaces key 7F 10 and row 5/2 but not the child, so 77 must come back below next to
        // data page 6.
        node.setKeyAndRow(0, Entry({0x7F, 0x20}, 6, 3));
        node.tail = 78;
        node.encode(bytes);
        ASSERT_TRUE(parsed.parse(bytes, format, fault)) << fault;
        ASSERT_EQ(parsed.entries().size(), 1u);
        EXPECT_EQ(parsed.entries()[0].child, 77u);
        EXPECT_EQ(parsed.entries()[0].dataPage, 6u);
        EXPECT_EQ(parsed.tail(), 78u);
        EXPECT_FALSE(parsed.leaf());
    }
}

// One overfull page: how many entries it has, where the newest went, whether it has neighbours,
// and the cut expected from that.
struct SplitCase {
    const char* what;
    int entries;                       // keys 0, 1, 2, ... of 20 bytes each, unshared
    std::optional<std::size_t> added;  // where the last entry went
    bool firstOfLevel;
    bool lastOfLevel;
    // Zero is free to serve as a mark because a cut there would leave the front part without
    // entries.
    std::size_t cut;  // 0: near the middle
};

class SplitPointTest : public ::testing::TestWithParam<SplitCase> {};

// Fills a page past its capacity, asks for a cut and carries it out; wherever the cut falls, both
// parts must fit a page and no entry may be lost.
TEST_P(SplitPointTest, BothPartsFit) {
    const SplitCase& c = GetParam();
    IndexPageBuffer page(JetFormat::Jet4, true, 24);
    for (int k = 0; k < c.entries; ++k) {
        // Twenty key bytes and four of row pointer make the 24 bytes an entry is meant to take.
        // The low byte of k comes first, so the page has no common prefix that would shrink them.
        std::vector<std::uint8_t> key(20, static_cast<std::uint8_t>(k));
        // Keeps keys apart beyond 255: key 256 starts 00 01 00 where key 0 starts 00 00 00.
        key[1] = static_cast<std::uint8_t>(k >> 8);
        page.insert(page.size(), Entry(key, 9, 0));
    }
    // Zero means no neighbour on that side, which makes the page the first or last of its level; 7
    // and 8 merely stand for some neighbour.
    page.previous = c.firstOfLevel ? 0 : 7;
    page.next = c.lastOfLevel ? 0 : 8;
    // A page that still fits would make the rest of the test meaningless.
    ASSERT_FALSE(page.fits());
    const auto cut = page.splitPoint(c.added);
    ASSERT_TRUE(cut);
    // An entry added at the very end of a level is cut off alone: 150 of 151 stay together in
    // front, so keys that keep rising leave full pages behind. At the start of a level the new
    // first entry is cut off alone in the same way, at 1. With neighbours on both sides the same
    // last position gives a middle cut.
    if (c.cut != 0) {
        EXPECT_EQ(*cut, c.cut);
    } else {
        // For 151 entries the middle is 75.5, so 75 or 76 passes.
        EXPECT_NEAR(static_cast<double>(*cut), c.entries / 2.0, 1.0);
    }
    IndexPageBuffer front = page.takeFront(*cut);
    // With 300 entries only a cut at 150 meets both checks: one at 149 would leave 151 entries,
    // 3624 bytes, in the other part.
    EXPECT_TRUE(front.fits());
    EXPECT_TRUE(page.fits());
    EXPECT_EQ(front.size() + page.size(), static_cast<std::size_t>(c.entries));
}

// 3616 bytes hold 150 entries of 24 bytes; 151 overflow.
INSTANTIATE_TEST_SUITE_P(
    IndexPageBuffer, SplitPointTest,
    ::testing::Values(SplitCase{"in the middle", 151, 70, false, false, 0},
                      SplitCase{"at the end of an inner page", 151, 150, false, false, 0},
                      SplitCase{"at the end of the level", 151, 150, true, true, 150},
                      SplitCase{"at the start of the level", 151, 0, true, true, 1},
                      SplitCase{"unknown", 300, std::nullopt, true, true, 0}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "in the middle" becomes
        // in_the_middle; the texts must stay distinct after that.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
}  // namespace kelvane::test
