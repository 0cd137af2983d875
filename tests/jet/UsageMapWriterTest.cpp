#include "jet/UsageMapWriter.h"

#include <gtest/gtest.h>

#include <set>

#include "WriteFiles.h"
#include "jet/Catalog.h"
#include "jet/DataPage.h"
#include "jet/FilePages.h"
#include "jet/PageAllocator.h"
#include "jet/WriteError.h"

namespace kelvane::jet {
namespace {

std::set<std::uint32_t> asSet(const UsageMap& map) { return {map.pages.begin(), map.pages.end()}; }

// New pages come from the end of the file and are in use in the global map, which grows on its
// page as Access grows it once the file passes its range; a page given back is free.
TEST(PageAllocatorTest, NewPagesAreInUseAndTheGlobalMapGrows) {
    test::JetCopy copy("access-made/V2000/testV2000.mdb");
    {
        FilePages pages(copy.path());
        const std::uint32_t before = pages.pageCount();  // 743; the map covers 768
        const std::set<std::uint32_t> freeBefore = asSet(ReadFreePages(pages));
        std::vector<std::uint32_t> taken;
        for (int i = 0; i < 60; ++i) taken.push_back(AllocatePage(pages));
        EXPECT_EQ(taken.front(), before);
        EXPECT_EQ(taken.back(), before + 59);
        const UsageMap free = ReadFreePages(pages);
        for (const std::uint32_t p : taken) EXPECT_FALSE(free.contains(p)) << p;
        EXPECT_GT(free.pagesBeyondEnd, 0u) << "pages past the end stay free";
        std::set<std::uint32_t> stillFree = asSet(free);
        EXPECT_EQ(stillFree, freeBefore) << "the pages the file had keep their state";

        const DataPage global(pages.page(1), pages.layout());
        EXPECT_EQ(global.extent(0).length(), 5u + 104) << "grown to cover 832 pages";

        FreePage(pages, taken[10]);
        EXPECT_TRUE(ReadFreePages(pages).contains(taken[10]));
        EXPECT_EQ(pages.page(taken[10]).u32(0), 0u);
        EXPECT_THROW(FreePage(pages, 1), WriteError);
        pages.sync();
    }
    const auto check = test::CheckJet(copy.path());
    EXPECT_TRUE(check.ok) << check.out;
}

struct MapCase {
    const char* name;
    // Pages added one after the other (the file is first made long enough to hold those below
    // 2000; the map holds the others as it would once the file reaches them).
    std::vector<std::uint32_t> added;
    UsageMap::Kind kind;
};

const MapCase kMapCases[] = {
    {"InRange", {20, 40, 300}, UsageMap::Kind::Inline},
    {"Rebased", {900, 1000, 1300}, UsageMap::Kind::Inline},
    {"Promoted", {60, 700, 1500}, UsageMap::Kind::Reference},
    {"PromotedPastOneBitmapPage", {100, 33000, 40000}, UsageMap::Kind::Reference},
};

class UsageMapWriterTest : public ::testing::TestWithParam<MapCase> {};

// Pages added to and removed from the inline owned-pages map of an empty table: read back as
// the set they make, re-based or promoted when the range needs it; the other maps of the page
// keep their bytes.
TEST_P(UsageMapWriterTest, AddsAndRemovesPages) {
    const MapCase& c = GetParam();
    test::JetCopy copy("access-made/V2000/testPromotionV2000.mdb");
    FilePages pages(copy.path());
    const Catalog catalog(pages);
    const TableDef table = catalog.tableDef(*catalog.findTable("jobDB1"));
    const MapReference owned = MapReference::From(table.ownedMap);
    const MapReference freeSpace = MapReference::From(table.freeSpaceMap);
    const std::uint32_t highest = *std::max_element(c.added.begin(), c.added.end());
    while (pages.pageCount() <= std::min<std::uint32_t>(highest, 2000)) AllocatePage(pages);
    // The reader lists the pages the file has.
    const auto existing = [&](std::set<std::uint32_t> s) {
        std::erase_if(s, [&](std::uint32_t p) { return p >= pages.pageCount(); });
        return s;
    };

    std::set<std::uint32_t> expected = asSet(ReadUsageMap(pages, owned.stored()));
    const std::set<std::uint32_t> freeSpaceBefore = asSet(ReadUsageMap(pages, freeSpace.stored()));
    UsageMapWriter writer(pages, owned);
    for (const std::uint32_t p : c.added) {
        writer.add(p);
        writer.add(p);  // a second time changes nothing
        expected.insert(p);
        EXPECT_TRUE(writer.contains(p));
    }
    const UsageMap after = ReadUsageMap(pages, owned.stored());
    EXPECT_EQ(after.kind, c.kind);
    EXPECT_EQ(asSet(after), existing(expected));
    for (const std::uint32_t p : expected) EXPECT_TRUE(writer.contains(p)) << p;
    EXPECT_EQ(asSet(ReadUsageMap(pages, freeSpace.stored())), freeSpaceBefore);
    const UsageMap free = ReadFreePages(pages);
    for (const std::uint32_t b : after.bitmapPages) {
        if (b == 0) continue;
        EXPECT_EQ(pages.page(b).type(), PageType::UsageBitmap);
        EXPECT_FALSE(free.contains(b)) << "a bitmap page is in use";
    }

    writer.remove(c.added[1]);
    writer.remove(c.added[1]);
    expected.erase(c.added[1]);
    EXPECT_FALSE(writer.contains(c.added[1]));
    EXPECT_EQ(asSet(ReadUsageMap(pages, owned.stored())), existing(expected));
}

INSTANTIATE_TEST_SUITE_P(Maps, UsageMapWriterTest, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reference map reaches as far as its row has bitmap pages to name; past that it refuses.
TEST(UsageMapWriterLimitTest, RefusesAPageNoBitmapPageCanCover) {
    test::JetCopy copy("access-made/V2000/testPromotionV2000.mdb");
    FilePages pages(copy.path());
    const Catalog catalog(pages);
    const TableDef table = catalog.tableDef(*catalog.findTable("jobDB1"));
    const MapReference owned = MapReference::From(table.ownedMap);
    // 17 bitmap pages of 32736 pages each cover every page a Jet 4 file can have.
    EXPECT_NO_THROW(AddToUsageMap(pages, owned, kMaxFilePages - 1));
    EXPECT_THROW(AddToUsageMap(pages, owned, 17 * 32736), WriteError);
}

}  // namespace
}  // namespace kelvane::jet
