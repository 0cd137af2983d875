// The check of a database file as a whole, before it is put anywhere: it reads the file as it
// is, whatever lies beside it, and changes nothing.
#include <filesystem>
#include <string>

#include "DbTestHelpers.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

TEST(VerifyFileTest, ReadsOnlyTheFileAndLeavesWhatLiesBesideItAsItWas) {
    for (const std::string key : {"", "Verify-Key-3"}) {
        SCOPED_TRACE(key.empty() ? "plain" : "encrypted");
        TempDir dir;
        // A folder whose name holds what a URI gives a meaning of its own.
        fs::create_directory(dir.file("a?b#c%41"));
        const std::string path = dir.file("a?b#c%41/target.mdb.001");
        ExecSql(path,
                "PRAGMA journal_mode=WAL; CREATE TABLE t (a TEXT);"
                "INSERT INTO t VALUES ('kept')",
                key);
        const std::string bytes = ReadFileBytes(path);
        // A log of some other file, which an ordinary open would try to fold in.
        WriteFileBytes(path + "-wal", std::string(5000, 'w'));

        EXPECT_NO_THROW(db::DBEngine().VerifyFile(path, ";PWD=" + key));

        EXPECT_EQ(ReadFileBytes(path), bytes);
        EXPECT_EQ(ReadFileBytes(path + "-wal"), std::string(5000, 'w'));
        EXPECT_FALSE(fs::exists(path + "-shm"));
        EXPECT_FALSE(fs::exists(path + "-journal"));
        if (!key.empty()) {
            EXPECT_NE(ErrorOf([&] {
                          db::DBEngine().VerifyFile(path, ";PWD=wrong");
                      }).find("wrong database password"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kelvane::test
