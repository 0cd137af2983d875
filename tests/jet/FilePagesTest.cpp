#include "jet/FilePages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "JetFiles.h"
#include "WriteFiles.h"
#include "jet/Catalog.h"
#include "jet/JetFile.h"
#include "jet/ReadError.h"
#include "jet/TableRows.h"
#include "jet/WriteError.h"

namespace kelvane::jet {
namespace {

std::vector<std::uint8_t> pageOf(const std::string& file, std::uint32_t n, std::size_t size) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(file.data()) + n * size;
    return {p, p + size};
}

std::vector<std::uint8_t> asVector(const Page& page) {
    return {page.bytes().begin(), page.bytes().end()};
}

// A page written is read back at once, reaches the file only as a whole page, and a page
// someone holds keeps the bytes it had.
TEST(FilePagesTest, WritesReadBackAndReachTheFileAtSync) {
    test::JetCopy copy("access-made/V2000/testV2000.mdb");
    FilePages pages(copy.path());
    ASSERT_EQ(pages.pageCount(), copy.original().size() / 4096);
    const Page held = pages.page(27);
    std::vector<std::uint8_t> changed = asVector(held);
    changed[100] ^= 0xFF;
    pages.write(27, changed);
    EXPECT_EQ(asVector(pages.page(27)), changed);
    EXPECT_EQ(asVector(held), pageOf(copy.original(), 27, 4096)) << "a held page changed under";

    const std::uint32_t added = pages.extend();
    EXPECT_EQ(added, copy.original().size() / 4096);
    EXPECT_EQ(pages.pageCount(), added + 1);
    EXPECT_EQ(asVector(pages.page(added)), std::vector<std::uint8_t>(4096, 0));
    pages.sync();

    std::string expected = copy.original();
    expected[27 * 4096 + 100] = static_cast<char>(expected[27 * 4096 + 100] ^ 0xFF);
    expected.append(4096, '\0');
    EXPECT_EQ(test::ReadFileBytes(copy.path()), expected);
}

// The reader's classes read the store's pages as they now are: a catalog and a table's rows
// from a store equal those from the file opened for reading.
TEST(FilePagesTest, TheReaderReadsThroughTheStore) {
    test::JetCopy copy("nwind.mdb");
    FilePages pages(copy.path());
    JetFile file(copy.path());
    const Catalog fromStore(pages);
    const Catalog fromFile(file);
    ASSERT_EQ(fromStore.entries().size(), fromFile.entries().size());
    const CatalogEntry* table = fromStore.findTable("Customers");
    ASSERT_NE(table, nullptr);
    const TableDef def = fromStore.tableDef(*table);
    std::vector<std::string> storeRows, fileRows;
    TableRows(pages, def).forEach([&](RowPointer, std::span<const JetField> f) {
        storeRows.emplace_back(f[1].bytes);
    });
    TableRows(file, def).forEach(
        [&](RowPointer, std::span<const JetField> f) { fileRows.emplace_back(f[1].bytes); });
    EXPECT_EQ(storeRows.size(), 91u);
    EXPECT_EQ(storeRows, fileRows);
}

// A file that encodes its pages is read decoded and written encoded again: after a change the
// file holds exactly what encoding the changed plain file gives.
TEST(FilePagesTest, EncodedPagesAreWrittenEncoded) {
    test::JetCopy plain("DateTestDatabase.mdb");
    std::string encoded = plain.original();
    test::EncodeJetPages(encoded, 0x5A17C3E1);
    test::WriteFileBytes(plain.path(), encoded);
    {
        FilePages pages(plain.path());
        EXPECT_EQ(asVector(pages.page(5)), pageOf(plain.original(), 5, 4096));
        std::vector<std::uint8_t> changed = pageOf(plain.original(), 5, 4096);
        changed[2000] = 0x42;
        pages.write(5, changed);
        pages.extend();
        pages.sync();
    }
    std::string expected = plain.original();
    expected[5 * 4096 + 2000] = 0x42;
    expected.append(4096, '\0');
    test::EncodeJetPages(expected, 0x5A17C3E1);
    EXPECT_EQ(test::ReadFileBytes(plain.path()), expected);
}

// Pages added and then taken back leave the file as it was; the format's largest file is not
// outgrown.
TEST(FilePagesTest, TruncateTakesAddedPagesBackAndTheLargestFileIsKept) {
    test::JetCopy copy("DateTestDatabase.mdb");
    const std::uint32_t before = static_cast<std::uint32_t>(copy.original().size() / 4096);
    {
        FilePages pages(copy.path());
        pages.extend();
        pages.extend();
        pages.sync();
        pages.extend();
        pages.truncate(before);
        EXPECT_EQ(pages.pageCount(), before);
        EXPECT_THROW(pages.page(before), ReadError);
        pages.sync();
    }
    EXPECT_EQ(test::ReadFileBytes(copy.path()), copy.original());

    // A sparse file of the largest size a Jet 4 file may have.
    ASSERT_EQ(::truncate(copy.path().c_str(), off_t{kMaxFilePages} * 4096), 0);
    FilePages full(copy.path());
    EXPECT_EQ(full.pageCount(), kMaxFilePages);
    EXPECT_THROW(full.extend(), WriteError);
    EXPECT_EQ(full.pageCount(), kMaxFilePages);
}

TEST(FilePagesTest, RefusesWhatItCannotWrite) {
    test::JetCopy copy("DateTestDatabase.mdb");
    FilePages pages(copy.path());
    const std::vector<std::uint8_t> page(4096, 0);
    EXPECT_THROW(pages.write(0, page), WriteError) << "the header page is not the writer's";
    EXPECT_THROW(pages.write(pages.pageCount(), page), WriteError);
    EXPECT_THROW(pages.write(3, std::vector<std::uint8_t>(2048, 0)), WriteError);

    test::JetCopy ace("ASampleDatabase.accdb");
    EXPECT_THROW(FilePages{ace.path()}, ReadError);
    EXPECT_THROW(FilePages{ace.path() + ".missing"}, ReadError);
}

}  // namespace
}  // namespace kelvane::jet
