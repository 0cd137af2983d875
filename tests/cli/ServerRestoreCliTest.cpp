// A run and a restore of one server database, each a kelvane-import of its own, never meet: a
// run holds the database from before its dump to its end, so a restore started meanwhile is
// refused, and a run (or a dry run) started while a restore is under way is refused before
// its dump. The
// first of the two is held inside its pg_dump by a lock that the test holds on a table.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"
#include "ServerFixture.h"
#include "StartedProcess.h"
#include "db/postgres/ServerBackup.h"
#include "db/postgres/ServerName.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Table = std::vector<std::vector<std::string>>;

constexpr int kRecords = 3000;

class ServerRestoreCli : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        if (IsSkipped()) return;
        // Enough records for the run to commit several batches.
        std::string rows = kSourceRows;
        for (int i = 1; i <= kRecords; ++i) {
            const std::string n = std::to_string(i);
            rows += "INSERT INTO cManufac VALUES ('ACME', ' ', '01012020', 'ann', 'K" + n +
                    "', 'maker " + n + "', 'UK');\n";
        }
        MakeComplaintDb(dir.file("source.mdb"), rows);
        MakeServerComplaintDb(kTargetRows);
        stem = db::postgres::ServerName::Parse(name()).fileStem();
    }

    std::vector<std::string> Import() const {
        return {"--source", dir.file("source.mdb"),
                "--target", name(),
                "--from",   "acme",
                "--to",     "NEWACC",
                "--all",    "--yes"};
    }
    std::vector<std::string> Restore(const std::string& backup) const {
        return {"--restore", backup, "--target", name()};
    }
    // Whether a pg_dump of the test's database (a server program Kelvane runs, named
    // kelvane-tool-...) waits for a lock. It waits for ten seconds, then gives up.
    bool DumpWaits() const {
        return Rows(
                   "SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE "
                   "'kelvane-tool-%' AND wait_event_type = 'Lock' AND datname = "
                   "current_database()")[0][0] != "0";
    }
    // The records of the target account, and the records the audit log says were transferred.
    std::size_t AccountRecords() const {
        std::size_t n = 0;
        for (const char* table :
             {"cprodgrp", "cproduct", "csubgrp", "ccgroup", "csubsafe", "ccsafety", "cmanufac",
              "ccsource", "cfrom", "cextact", "cintact"})
            n += std::stoul(Rows(std::string("SELECT count(*) FROM ") + table +
                                 " WHERE account = 'NEWACC'")[0][0]);
        return n;
    }
    std::size_t LoggedRecords() const {
        if (!fs::exists(dir.file("Import.Aud"))) return 0;
        const std::string log = ReadFileBytes(dir.file("Import.Aud"));
        std::size_t n = 0;
        for (auto at = log.find(" Transfered"); at != std::string::npos;
             at = log.find(" Transfered", at + 1))
            ++n;
        return n;
    }

    std::string stem;
};

TEST_F(ServerRestoreCli, ARunAndARestoreOfOneDatabaseNeverMeet) {
    const std::string backup = db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    const std::string underWay = "Cannot open the target database: " + name() +
                                 " is being restored from a backup (kelvane-import --restore). "
                                 "Try again when the restore has finished; nothing was changed.";
    std::vector<std::string> dryRun = Import();
    dryRun.back() = "--dry-run";  // in place of --yes
    const struct {
        const char* name;
        std::vector<std::string> first, second;
        bool runFirst;
        int secondStatus;
        std::string secondSays;
        Table accountsAfter;
    } cases[] = {
        {"a restore while a run is in its dump",
         Import(),
         Restore(backup),
         true,
         1,
         "a Kelvane run is importing into it (or has it open as its target). Try again when it "
         "has finished; nothing was changed.",
         {{"NEWACC"}, {"TGT1"}}},
        {"a run while a restore is in its dump",
         Restore(backup),
         Import(),
         false,
         2,
         underWay,
         {{"TGT1"}}},
        {"a dry run while a restore is in its dump",
         Restore(backup),
         dryRun,
         false,
         2,
         underWay + "\nThe run could not go ahead.",
         {{"TGT1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.file("Import.Aud"));
        const std::size_t backupsBefore = Backups().size();
        TempDir secondFolder;
        // pg_dump locks every table it dumps: held here, it waits.
        const auto blocker = open();
        blocker->exec("BEGIN; LOCK TABLE cmanufac IN ACCESS EXCLUSIVE MODE");
        StartedProcess first(c.first, dir.path().string(), ServerEnv(), false);
        ASSERT_TRUE(first.started());
        for (int i = 0; i < 600 && !DumpWaits() && !first.ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(DumpWaits()) << first.err();

        // The second must be refused at once, not wait for the first nor go on beside it.
        StartedProcess second(c.second, secondFolder.path().string(), ServerEnv(), false);
        ASSERT_TRUE(second.started());
        for (int i = 0; i < 140 && !second.ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool refusedAtOnce = second.ended();
        blocker->exec("COMMIT");

        ASSERT_TRUE(refusedAtOnce) << "the second went on while the first was in its dump";
        EXPECT_EQ(second.wait(), c.secondStatus) << second.err();
        EXPECT_NE(second.err().find(c.secondSays), std::string::npos) << second.err();

        EXPECT_EQ(second.out(), "");
        EXPECT_EQ(first.wait(), 0) << first.err();
        EXPECT_EQ(Rows("SELECT account FROM ccaccnts ORDER BY account"), c.accountsAfter);
        // Every record the run logged is in the target, and nothing else of the account.
        EXPECT_EQ(AccountRecords(), LoggedRecords());
        if (c.runFirst) {
            EXPECT_GE(LoggedRecords(), static_cast<std::size_t>(kRecords));
        }
        // Only the first made its dump: the refused one changed nothing.
        EXPECT_EQ(Backups().size(), backupsBefore + 1);
    }
}

}  // namespace
}  // namespace kelvane::test
