#include "app/ImpFilePath.h"

#include <gtest/gtest.h>

#include <string>

#include "app/FindFileButtons.h"
#include "support/ScriptedControls.h"

namespace kelvane {
namespace {

TEST(ImpFilePath, IsTheFilesOwnFolder) {
    struct Case {
        const char* fileName;
        const char* fileTitle;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\data\\acc.mdb", "acc.mdb", "C:\\data\\"},
        {"C:\\acc.mdb", "acc.mdb", "C:\\"},
        {"/data/acc.mdb", "acc.mdb", "/data/"},
        // The title earlier in the path, or inside a folder's name, does not move the folder.
        {"D:\\acc.mdb\\acc.mdb", "acc.mdb", "D:\\acc.mdb\\"},
        {"/data/acc.mdb/acc.mdb", "acc.mdb", "/data/acc.mdb/"},
        {"/x/xacc.mdb dir/acc.mdb", "acc.mdb", "/x/xacc.mdb dir/"},
        {"C:\\ACC.MDB\\acc.mdb", "acc.mdb", "C:\\ACC.MDB\\"},
        // A backslash in a file's name on this system is part of the name.
        {"/data/a\\b.mdb", "a\\b.mdb", "/data/"},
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

// A database on a server has no folder: the log goes into the current folder, whether the
// name came from a box or from the command line (which gives the part after the last '/').
TEST(ImpFilePath, OfAServerDatabaseIsTheCurrentFolder) {
    for (const std::string server :
         {"postgresql://desk@dbhost:5433/complaints", "postgres://dbhost/a/b",
          "POSTGRESQL://dbhost/c", "host=/run/postgresql dbname=complaints"}) {
        SCOPED_TRACE(server);
        EXPECT_EQ(ImpFilePath(server, ""), "");
        KelvaneState state;
        state.impFilePath = "/left/from/before/";
        test::ScriptedControls window;
        SourceDatabaseChosen(state, window, {server, server.substr(server.rfind('/') + 1)});
        EXPECT_EQ(window.text(Control::impDBFileName), server);
        EXPECT_EQ(state.impFilePath, "");
    }
    // A file whose folder only looks like a server's name is a file.
    EXPECT_EQ(ImpFilePath("/data/postgresql:/x.mdb", "x.mdb"), "/data/postgresql:/");
}

}  // namespace
}  // namespace kelvane
