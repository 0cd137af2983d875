// File paths that trip up code which pastes, quotes or splits them, and one file chosen as
// both source and target.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ReliabilityFixture.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<db::Value>>;

// The source account ACME holds one record, K1, and each case runs a whole import from it: choose
// the files, copy into NEW, then look at what landed where. Only the paths differ between cases,
// so a failure points at the handling of that path.
TEST(Paths, OddPathsOpenBackUpAndPutTheLogInTheSourceFilesOwnFolder) {
    const struct {
        const char* name;
        std::string source;  // relative to the case's folder
        std::string target;
        std::string log;  // where Import.Aud lands
    } cases[] = {
        {"spaces", "my data/source file.mdb", "target data/ target .mdb", "my data/Import.Aud"},
        {"quotes", "it's \"here\"/o'source.mdb", "it's \"here\"/\"target\".mdb",
         "it's \"here\"/Import.Aud"},
        {"non-ASCII letters", "Daten Müller/Quelle é.mdb", "東京/目標.mdb",
         "Daten Müller/Import.Aud"},
        {"folders named like database files", "old.mdb/source.mdb", "new.mdb/target.mdb",
         "old.mdb/Import.Aud"},
        // The file's name earlier in the path does not move the log out of the file's folder.
        {"folder of the file's own name", "source.mdb/source.mdb", "target.mdb/target.mdb",
         "source.mdb/Import.Aud"},
        {"the file's name inside a folder's name", "xsource.mdb dir/source.mdb", "target.mdb",
         "xsource.mdb dir/Import.Aud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.file(c.source);
        const std::string target = dir.file(c.target);
        // Both folders are made before the databases that go into them. create_directories accepts
        // a folder that is already there, as in the "quotes" case, where source and target share
        // one folder, and in the last case, where the target lies directly in the temporary
        // folder.
        fs::create_directories(fs::path(source).parent_path());
        fs::create_directories(fs::path(target).parent_path());
        MakeComplaintDb(source, AccountSql("ACME") + ManufacturerSql("ACME", "K1"));
        MakeComplaintDb(target);
        // Taken before the session starts, because choosing the files makes the backup and the
        // import then changes the target. The ".001" file is compared with these bytes further
        // down.
        const std::string before = ReadFileBytes(target);
        {
            Session s(dir.path() / "config");
            ASSERT_TRUE(s.choose(source, target)) << s.lastMessage();
            // The log's name is appended with no separator between, so impFilePath has to end in
            // one itself: for "my data/source file.mdb" it must end in "my data/".
            EXPECT_EQ(s.state.impFilePath + "Import.Aud", dir.file(c.log));
            s.accounts("ACME", "NEW", "IMPUSER");
            EXPECT_EQ(s.run({Control::chkManu}), RunOutcome::Completed);
            EXPECT_EQ(s.lastMessage(), "Import Completed");
        }
        EXPECT_EQ(AuditTexts(dir.file(c.log)), CopiedLog("cManufac", {"K1"}));
        EXPECT_EQ(ReadFileBytes(target + ".001"), before);
        EXPECT_EQ(QueryRows(target, "SELECT Account, ManuCode FROM cManufac"),
                  (Rows{{"NEW", "K1"}}));
    }
}

// Reading and writing go to the same cManufac table here, so the records a run adds lie in the
// table it is still reading. OTHER also has a K1, which shows whether a copy or an overwrite
// strays outside the chosen account.
TEST(Paths, OneFileAsSourceAndTarget) {
    const struct {
        const char* name;
        std::string to;
        bool update;
        Rows after;  // the file's records, in the order they were added
    } cases[] = {
        {"into another account",
         "NEW",
         false,
         {{"ACME", "K1", "olduser"},
          {"ACME", "K2", "olduser"},
          {"OTHER", "K1", "olduser"},
          {"NEW", "K1", "IMPUSER"},
          {"NEW", "K2", "IMPUSER"}}},
        // The records added are not read again: each is copied once, and the run ends.
        {"into its own account",
         "acme",
         false,
         {{"ACME", "K1", "olduser"},
          {"ACME", "K2", "olduser"},
          {"OTHER", "K1", "olduser"},
          {"acme", "K1", "IMPUSER"},
          {"acme", "K2", "IMPUSER"}}},
        {"into its own account, written over",
         "acme",
         true,
         {{"acme", "K1", "IMPUSER"}, {"acme", "K2", "IMPUSER"}, {"OTHER", "K1", "olduser"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file("both.mdb");
        MakeComplaintDb(file, AccountSql("ACME") + "INSERT INTO cSetSea2 VALUES ('ACME', 1, 'x');" +
                                  ManufacturerSql("ACME", "K1") + ManufacturerSql("ACME", "K2") +
                                  ManufacturerSql("OTHER", "K1"));
        const std::string before = ReadFileBytes(file);
        {
            Session s(dir.path() / "config");
            ASSERT_TRUE(s.choose(file, file)) << s.lastMessage();
            // "acme" differs from the stored "ACME" in case alone. With update on, ACME's K1 and
            // K2 are expected to be found under "acme" and rewritten with that spelling, giving
            // three records; without it, two are added to the three.
            s.accounts("ACME", c.to, "IMPUSER");
            EXPECT_EQ(s.run({Control::chkManu}, c.update), RunOutcome::Completed);
        }
        // Ordering by rowid tells the two ways of saving apart: added records come after the
        // original three, while overwritten ones keep their places ahead of OTHER's K1.
        EXPECT_EQ(
            QueryRows(file, "SELECT Account, ManuCode, LastUser FROM cManufac ORDER BY rowid"),
            c.after);
        EXPECT_EQ(QueryRows(file, "SELECT count(*) FROM AccountTransfer"), (Rows{{0}}));
        EXPECT_EQ(IntegrityCheck(file), "ok");
        // The one file is also the target, so its backup has to hold the state from before the
        // run, without the records just added or rewritten.
        EXPECT_EQ(ReadFileBytes(file + ".001"), before);
        // SQLite removes the "-wal" file when the last connection to a database closes normally.
        // One left behind after the session's block would mean that a connection was still open.
        EXPECT_FALSE(fs::exists(file + "-wal"));
    }
}

}  // namespace
}  // namespace kelvane::test
