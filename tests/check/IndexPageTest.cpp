/*
 * Tests the index-page parser and the tree walk on two Access-made databases, each held whole in
 * memory so that a page is a slice of one string. Two tests parse a single page, a node and a
 * prefix-compressed leaf; the third walks a whole index through a PageSource callback. The last
 * one alters bytes in a fresh copy for each case and looks for the fault text the walk reports.
 * Page numbers, offsets and counts belong to these particular files, so replacing a file means
 * finding them again.
 */
#include "jet/IndexPage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RealFiles.h"
#include "jet/JetFiles.h"
#include "support/TestFiles.h"

namespace kelvane::jet {
namespace {

// The pages of a whole file held in memory (the test files have no page encoding).
struct FileBytes {
    std::string bytes;
    std::size_t pageSize;

    FileBytes(const std::string& name, std::size_t size)
        : bytes(test::ReadFileBytes(test::JetDataFile(name))), pageSize(size) {}
    // Integer division leaves a partial page at the end uncounted, so the pages handed out are
    // full size.
    std::uint32_t pageCount() const { return static_cast<std::uint32_t>(bytes.size() / pageSize); }
    // A number past the end gives an empty span rather than a view beyond the string.
    std::span<const std::uint8_t> page(std::uint32_t n) const {
        if (n >= pageCount()) return {};
        return {reinterpret_cast<const std::uint8_t*>(bytes.data()) + n * pageSize, pageSize};
    }
    // The caller keeps the page and offset inside the file; nothing is checked here.
    std::uint8_t* at(std::uint32_t n, std::size_t offset) {
        return reinterpret_cast<std::uint8_t*>(bytes.data()) + n * pageSize + offset;
    }
    // The callback holds `this`, so the object must outlive it. It reads the bytes as they are at
    // the time of the call, so damage planted earlier is seen.
    PageSource source() const {
        return [this](std::uint32_t n) { return page(n); };
    }
};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(IndexPage, NodeListsItsChildrenButTheLastWhichIsItsTail) {
    // A descending Long index over 512 rows, two levels (Access 97).
    const FileBytes file("access-made/V1997/compIndexTestV1997.mdb", 2048);
    IndexPage page;
    std::string fault;
    ASSERT_TRUE(page.parse(file.page(36), JetFormat::Jet3, fault)) << fault;
    EXPECT_FALSE(page.leaf());
    EXPECT_EQ(page.prefixSize(), 0u);
    // The tail is the third child: the two entries lead to pages 37 and 38, and 39 has no entry of
    // its own.
    EXPECT_EQ(page.tail(), 39u);
    ASSERT_EQ(page.entries().size(), 2u);
    const IndexEntry& first = page.entries()[0];
    EXPECT_EQ(std::vector<std::uint8_t>(first.key.begin(), first.key.end()),
              Bytes({0x80, 0x7F, 0xFF, 0xF4, 0xD3}));
    EXPECT_EQ(first.dataPage, 32u);
    EXPECT_EQ(first.slot, 98u);
    EXPECT_EQ(first.child, 37u);
    EXPECT_EQ(page.entries()[1].child, 38u);
    EXPECT_EQ(page.freeSpace(), page.expectedFreeSpace());
}

TEST(IndexPage, PrefixCompressedLeafEntriesComeBackWhole) {
    const FileBytes file("access-made/V2000/compIndexTestV2000.mdb", 4096);
    IndexPage page;
    std::string fault;
    ASSERT_TRUE(page.parse(file.page(32), JetFormat::Jet4, fault)) << fault;
    ASSERT_TRUE(page.leaf());
    // A prefix above zero shows that the page really is compressed; without that, the key sizes
    // below would say nothing about keys being rebuilt.
    EXPECT_GT(page.prefixSize(), 0u);
    ASSERT_EQ(page.entries().size(), 510u);
    for (const IndexEntry& e : page.entries()) {
        ASSERT_EQ(e.key.size(), 5u);
        EXPECT_EQ(e.key[0], 0x80);  // present, descending
    }
    // The row is part of what is compared, so the order must be strict even between equal keys.
    for (std::size_t i = 1; i < page.entries().size(); ++i)
        EXPECT_LT(CompareIndexBytes(page.entries()[i - 1].keyAndRow, page.entries()[i].keyAndRow),
                  0);
}

TEST(IndexPage, WalkFromTheRootReachesEveryEntryInOrderOnce) {
    const FileBytes file("access-made/V2000/compIndexTestV2000.mdb", 4096);
    std::vector<std::uint8_t> last;
    std::size_t nulls = 0;
    const IndexWalkResult walk = WalkIndex(file.source(), file.pageCount(), 29, 15, JetFormat::Jet4,
                                           [&](const IndexEntry& e) {
                                               // A null's key is the flag byte alone, with no value
                                               // bytes after it.
                                               if (e.key.size() == 1 && e.key[0] == 0xFF) ++nulls;
                                               last.assign(e.keyAndRow.begin(), e.keyAndRow.end());
                                           });
    for (const auto& f : walk.faults) ADD_FAILURE() << f;
    EXPECT_EQ(walk.entries, 512u);
    // The root, page 29, and the leaves 32 and 33. Leaf 32 holds 510 entries, which leaves 2 of
    // the 512 for leaf 33.
    EXPECT_EQ(walk.pages, 3u);
    // Nulls sort last in a descending index.
    EXPECT_EQ(nulls, 2u);
    EXPECT_EQ(last[0], 0xFF);
}

// Root page 29 lists leaf 32 (its entry a copy of 32's last entry) and has leaf 33 as tail.
void SetTail(FileBytes& f, std::uint32_t tail) {
    // The tail is stored low byte first at offset 20: 100000 is 0x186A0 and becomes A0 86 01 00.
    for (int i = 0; i < 4; ++i) f.at(29, 20)[i] = static_cast<std::uint8_t>(tail >> (8 * i));
}

TEST(IndexPage, EveryBoundOfTheTreeIsChecked) {
    struct Case {
        const char* what;
        void (*damage)(FileBytes&);
        const char* fault;
    };
    // Entries start at 0x1E0 and the keys have five bytes, so 0x1E0 + 4 is the last byte of the
    // first key. The bitmap starts at 27; the top bit of its byte 452 is bit 452 * 8 + 7 = 3623,
    // while the page has just 4096 - 480 = 3616 bytes for entries.
    const Case cases[] = {
        {"a tail that is the root itself", [](FileBytes& f) { SetTail(f, 29); },
         "reaches one page twice"},
        {"a tail beyond the file", [](FileBytes& f) { SetTail(f, 100000); },
         "which the file does not have"},
        {"a tail on a data page", [](FileBytes& f) { SetTail(f, 1); }, "it is no index page"},
        {"a node entry that is not its child's last",
         [](FileBytes& f) { *f.at(29, 0x1E0 + 4) ^= 0x01; },
         "entry for page 32 differs from that page's last entry"},
        {"a leaf entry greater than the next",
         [](FileBytes& f) {
             // The first entry of leaf 32, stored whole: its last key byte made the greatest.
             *f.at(32, 0x1E0 + 4) = 0xFF;
         },
         "an index entry is out of order"},
        {"a leaf whose back link is wrong", [](FileBytes& f) { f.at(33, 12)[0] = 0x07; },
         "a leaf links back to page 7 instead of 32"},
        {"a free-space count that is off", [](FileBytes& f) { f.at(33, 2)[0] ^= 0x01; },
         "free-space count is"},
        {"a bitmap bit past the page", [](FileBytes& f) { f.at(33, 27 + 452)[0] = 0x80; },
         "entry bitmap marks an entry end outside the page"},
    };
    for (const Case& c : cases) {
        // Read again for each case, so that one case's damage does not carry over to the next.
        FileBytes file("access-made/V2000/compIndexTestV2000.mdb", 4096);
        c.damage(file);
        const IndexWalkResult walk =
            WalkIndex(file.source(), file.pageCount(), 29, 15, JetFormat::Jet4, [](auto&) {});
        // One damaged byte may bring several faults; joined together, they let a case ask for its
        // own and ignore the rest.
        std::string all;
        for (const auto& f : walk.faults) all += f + "\n";
        EXPECT_NE(all.find(c.fault), std::string::npos) << c.what << ":\n" << all;
    }
}

}  // namespace
}  // namespace kelvane::jet
