#include "app/ImpFilePath.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(ImpFilePath, CutBeforeTheFirstOccurrenceOfTheTitle) {
    struct Case {
        const char* fileName;
        const char* fileTitle;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\data\\acc.mdb", "acc.mdb", "C:\\data\\"},
        {"C:\\acc.mdb", "acc.mdb", "C:\\"},
        {"D:\\acc.mdb\\acc.mdb", "acc.mdb", "D:\\"},
        {"/data/acc.mdb", "acc.mdb", "/data/"},
        {"/data/acc.mdb/acc.mdb", "acc.mdb", "/data/"},
        // Exact letter case: ACC.MDB is not the title.
        {"C:\\ACC.MDB\\acc.mdb", "acc.mdb", "C:\\ACC.MDB\\"},
        // A title that is not in the path: the folder up to the last separator.
        {"C:\\data\\other.mdb", "acc.mdb", "C:\\data\\"},
        {"/srv/x\\y/other.mdb", "acc.mdb", "/srv/x\\y/"},
        {"other.mdb", "acc.mdb", ""},
        {"/data/acc.mdb", "", "/data/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImpFilePath(c.fileName, c.fileTitle), c.expected)
            << c.fileName << " with title " << c.fileTitle;
    }
}

}  // namespace
}  // namespace kelvane
