// kelvane-import with a database on the server: named by its connection name, dumped before a
// run writes into it, restored with --restore BACKUP --target NAME, and one run at a time into
// one account.
#include <filesystem>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "RunProcess.h"
#include "ServerFixture.h"
#include "db/DBEngine.h"
#include "db/postgres/ServerBackup.h"
#include "db/postgres/ServerName.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Table = std::vector<std::vector<std::string>>;
using Items = std::vector<std::string>;

const char* const kSecret = "S3cr3t-in-name";

class ServerCli : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        if (IsSkipped()) return;
        source = dir.file("source.mdb");
        target = dir.file("target.mdb");
        MakeComplaintDb(source, kSourceRows);
        MakeComplaintDb(target, kTargetRows);
        MakeServerComplaintDb(kTargetRows);
        stem = db::postgres::ServerName::Parse(name()).fileStem();
    }

    ProcessResult run(const std::vector<std::string>& args, const std::string& folder = "") const {
        ProcessOptions options;
        options.workingDir = folder.empty() ? dir.path().string() : folder;
        options.env = ServerEnv();
        return RunProcess(KELVANE_IMPORT_EXE, args, options);
    }
    Table Accounts() const { return Rows("SELECT account FROM ccaccnts ORDER BY account"); }
    std::string Described() const { return db::postgres::ServerName::Parse(name()).describe(); }
    std::string Backup(int n) const {
        return BackupFolder() + "/" + stem + ".00" + std::to_string(n);
    }

    std::string source, target, stem;
};

TEST_F(ServerCli, RestoreDumpsTheDatabaseAsItIsThenPutsTheBackupBack) {
    const std::string before = db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    ASSERT_EQ(before, Backup(1));
    Sql("INSERT INTO ccaccnts (Account, opstatus) VALUES ('AFTER', ' ')");

    const auto r = run({"--restore", before, "--target", name()});

    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Every line a sentence of its own.
    EXPECT_EQ(r.out, "Kept " + Described() + " as it was in " + Backup(2) + "\nRestored " +
                         Described() + " from " + before + "\n");
    EXPECT_EQ(Accounts(), (Table{{"TGT1"}}));

    // The state kept first is a backup like any other: it undoes the restore.
    const auto undo = run({"--restore", Backup(2), "--target", name()});
    ASSERT_EQ(undo.exitStatus, 0) << undo.err;
    EXPECT_EQ(Accounts(), (Table{{"AFTER"}, {"TGT1"}}));
    EXPECT_EQ(Backups(), (Items{stem + ".001", stem + ".002", stem + ".003"}));
}

TEST_F(ServerCli, RestoreThatDoesNotFitItsTargetIsRefusedAndChangesNothing) {
    const std::string dump = db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    ExecSql(target, "INSERT INTO ccaccnts (Account, opstatus) VALUES ('FILE2', ' ')");
    fs::copy_file(target, target + ".001");
    Sql("INSERT INTO ccaccnts (Account, opstatus) VALUES ('AFTER', ' ')");
    // Another database's dump under this one's backup name, this one's dump under another
    // server's name, and this one's dump cut short.
    const std::string other = makeDatabase();
    SqlIn(other, "CREATE TABLE elsewhere (n int); INSERT INTO elsewhere VALUES (1)");
    const std::string otherDatabase = RowsIn(other, "SELECT current_database()")[0][0];
    TempDir otherFolder;
    const std::string foreign = dir.file(stem + ".007");
    fs::copy_file(db::postgres::BackupServerDatabase(other, "", otherFolder.path().string()),
                  foreign);
    const std::string otherStem = "otherhost-5432-" + database();
    fs::copy_file(dump, dir.file(otherStem + ".001"));
    const std::string whole = ReadFileBytes(dump);
    WriteFileBytes(dir.file("cut.001"), whole.substr(0, whole.size() / 2));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string saying;
    };
    const Case cases[] = {
        {"another database's dump",
         {"--restore", foreign, "--target", name()},
         1,
         "from " + foreign + ": it is a backup of database '" + otherDatabase +
             "', not of this one."},
        {"a dump named for another server",
         {"--restore", dir.file(otherStem + ".001"), "--target", name()},
         1,
         "by its name it is a backup of " + otherStem + ", not of " + stem},
        {"a dump cut short, even with --force",
         {"--restore", dir.file("cut.001"), "--target", name(), "--force"},
         1,
         "pg_restore failed"},
        {"--force without --restore",
         {"--source", "source.mdb", "--target", name(), "--from", "acme", "--to", "X", "--all",
          "--force"},
         2,
         "--force goes only with --restore"},
        {"a server's backup into a file",
         {"--restore", dump, "--target", "target.mdb"},
         1,
         "it is a backup of a server database, not of a file"},
        {"a server's backup without the server",
         {"--restore", dump},
         1,
         "is a backup of a server database, not of a file"},
        {"a file's backup into a server",
         {"--restore", "target.mdb.001", "--target", name()},
         1,
         "it is not a backup of a server database"},
        {"a password in the server's name",
         {"--restore", dump, "--target", "postgresql://desk:" + std::string(kSecret) + "@db/c"},
         1,
         "holds a password"},
        {"another option",
         {"--restore", dump, "--target", name(), "--yes"},
         2,
         "--restore takes no other option than --target and --force (--yes given)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Accounts(), (Table{{"AFTER"}, {"TGT1"}}));
    // No file named after the dump was made beside it.
    EXPECT_EQ(Backups(), Items{stem + ".001"});

    // Forced, another database's dump is put in place, and the database then holds exactly
    // what that dump holds.
    const auto forced = run({"--restore", foreign, "--target", name(), "--force"});
    ASSERT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(Rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"),
              (Table{{"elsewhere"}}));
}

std::vector<std::string> ImportArgs(const std::string& from, const std::string& to,
                                    const std::string& account, std::vector<std::string> more) {
    std::vector<std::string> args = {"--source", from,   "--target", to,
                                     "--from",   "acme", "--to",     account};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(ServerCli, RunIntoAServerDumpsItFirstAndLogsBesideTheSourceFile) {
    const auto r = run(ImportArgs("source.mdb", name(), "NewAcc", {"--all", "--yes"}));

    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("Import Completed"), std::string::npos) << r.err;
    EXPECT_EQ(Backups(), Items{stem + ".001"});
    EXPECT_EQ(Accounts(), (Table{{"NewAcc"}, {"TGT1"}}));
    EXPECT_EQ(Rows("SELECT prodgrp, lastuser FROM cprodgrp WHERE account = 'NewAcc' "
                   "ORDER BY prodgrp"),
              (Table{{"PG1", "yan"}, {"PG2", "yan"}}));
    EXPECT_TRUE(fs::exists(dir.file("Import.Aud")));

    // The dump holds the database as it was before the run.
    const auto back = run({"--restore", Backup(1), "--target", name()});
    ASSERT_EQ(back.exitStatus, 0) << back.err;
    EXPECT_EQ(Accounts(), (Table{{"TGT1"}}));
}

TEST_F(ServerCli, RunFromAServerLogsInTheCurrentFolder) {
    Sql("DELETE FROM ccaccnts; DELETE FROM ccuser; DELETE FROM csetsea2;");
    Sql(kSourceRows);
    fs::create_directory(dir.path() / "desk");

    const auto r = run(ImportArgs(name(), target, "NewAcc", {"--all", "--yes"}), dir.file("desk"));

    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file("desk/Import.Aud")));
    EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));
    EXPECT_TRUE(fs::exists(target + ".001"));
    EXPECT_EQ(Backups(), Items{});  // the source is not backed up
    EXPECT_EQ(QueryRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'NewAcc'")[0][0],
              db::Value(2));
}

// A database that was a run's source holds the run's work table, made with the case-blind
// collation that its dump (of a database the engine had written before) holds too: restoring
// the dump drops the work table first and leaves exactly what the dump holds.
TEST_F(ServerCli, RestoreOfADatabaseThatWasARunsSourceLeavesExactlyTheDump) {
    Sql("DELETE FROM ccaccnts; DELETE FROM ccuser; DELETE FROM csetsea2;");
    Sql(kSourceRows);
    Sql("CREATE COLLATION kelvane_nocase (provider = icu, locale = 'und-u-ks-level2', "
        "deterministic = false); CREATE TABLE notes (n text COLLATE kelvane_nocase)");
    const char* const tables =
        "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1";
    const Table dumped = Rows(tables);
    const std::string dump = db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    const auto r = run(ImportArgs(name(), target, "NewAcc", {"--all", "--yes"}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(Rows("SELECT count(*) FROM pg_tables WHERE tablename ILIKE 'accounttransfer'"),
              (Table{{"1"}}));

    const auto back = run({"--restore", dump, "--target", name()});

    ASSERT_EQ(back.exitStatus, 0) << back.err;
    EXPECT_EQ(Rows(tables), dumped);
    EXPECT_EQ(Rows("SELECT count(*) FROM pg_collation WHERE collname = 'kelvane_nocase'"),
              (Table{{"1"}}));
}

TEST_F(ServerCli, DryRunIntoAServerMakesNoDump) {
    const auto r = run(ImportArgs("source.mdb", name(), "NewAcc", {"--all", "--dry-run"}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("The run could go ahead."), std::string::npos) << r.out;
    EXPECT_EQ(Backups(), Items{});
    EXPECT_EQ(Accounts(), (Table{{"TGT1"}}));

    // The run could not make its dump without pg_dump.
    ProcessOptions noTools;
    noTools.workingDir = dir.path().string();
    noTools.env = ServerEnv();
    noTools.env["PATH"] = dir.file("no-tools");
    const auto without =
        RunProcess(KELVANE_IMPORT_EXE,
                   ImportArgs("source.mdb", name(), "NewAcc", {"--all", "--dry-run"}), noTools);
    EXPECT_EQ(without.exitStatus, 2) << without.err;
    EXPECT_NE(without.err.find("pg_dump is not installed"), std::string::npos) << without.err;
}

TEST_F(ServerCli, ListOfAServerDatabaseChangesNothing) {
    const auto r = run({"--list", name()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Accounts\nTGT1\nUsers\nyan\nzoe\n");
    EXPECT_EQ(Backups(), Items{});
}

// What another desk's run holds while it imports: the lock on its target account.
TEST_F(ServerCli, SecondRunIntoAnAccountIsRefusedWhileRunsIntoOthersGoOn) {
    db::DBEngine engine;
    db::Database otherDesk = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
    std::optional<db::NameLock> held = otherDesk.TryLockName("newacc");
    ASSERT_TRUE(held);

    for (const auto& mode : {std::vector<std::string>{"--all", "--yes"},
                             std::vector<std::string>{"--all", "--dry-run"}}) {
        SCOPED_TRACE(mode.back());
        const auto refused = run(ImportArgs("source.mdb", name(), "NEWACC", mode));
        EXPECT_EQ(refused.exitStatus, 2) << refused.err;
        EXPECT_NE(refused.err.find("Another Kelvane run is importing into account NEWACC of " +
                                   name() + "; try again when it has finished."),
                  std::string::npos)
            << refused.err;
    }
    EXPECT_EQ(Accounts(), (Table{{"TGT1"}}));
    EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));

    const auto other = run(ImportArgs("source.mdb", name(), "Other", {"--all", "--yes"}));
    EXPECT_EQ(other.exitStatus, 0) << other.err;

    held.reset();
    const auto after = run(ImportArgs("source.mdb", name(), "NEWACC", {"--all", "--yes"}));
    EXPECT_EQ(after.exitStatus, 0) << after.err;
    EXPECT_EQ(Accounts(), (Table{{"NEWACC"}, {"Other"}, {"TGT1"}}));
}

}  // namespace
}  // namespace kelvane::test
