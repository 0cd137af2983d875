#include <gtest/gtest.h>

#include <string>

#include "RealFiles.h"
#include "check/CheckJetFile.h"

namespace kelvane::check {
namespace {

// Every entry of every index (the system tables' included) of every real file, compared byte
// for byte with the key made from its row's values; also one entry per row, in order, and
// every entry reachable from the root. A fault lists the file, table, index and values.
class IndexEntriesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(IndexEntriesTest, EveryEntryIsTheKeyOfItsRow) {
    const CheckReport report = CheckJetFile(GetParam(), /*exact=*/true);
    for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
    for (const std::string& note : report.notes)
        EXPECT_EQ(note.find("not compared"), std::string::npos) << note;
}

INSTANTIATE_TEST_SUITE_P(RealFiles, IndexEntriesTest, ::testing::ValuesIn(test::RealJetFiles()),
                         [](const auto& info) {
                             std::string name = test::ShortName(info.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace kelvane::check
