// kelvane-import with a database on the server: named by its connection name, dumped before a
// run writes into it, restored with --restore BACKUP --target NAME, and one run at a time into
// one account.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"
#include "RunProcess.h"
#include "ServerFixture.h"
#include "db/DBEngine.h"
#include "db/postgres/ServerBackup.h"
#include "db/postgres/ServerName.h"

// POSIX leaves this declaration to the program; the test of the stopped dump copies the variables
// from here for the process it spawns.
extern char** environ;

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Table = std::vector<std::vector<std::string>>;
using Items = std::vector<std::string>;

// Put into a connection name by one of the refused restores below; no message may repeat it.
const char* const kSecret = "S3cr3t-in-name";

// Gives each test a source file, a target file and a server database filled with the same rows as
// the target file, so that a run can go from file to server or from server to file. The stem,
// derived from the connection name, is what the names of this database's backups begin with.
class ServerCli : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // A skip in the base class only returns from the base SetUp, so it has to be asked for
        // here; the steps below need the server.
        if (IsSkipped()) return;
        source = dir.file("source.mdb");
        target = dir.file("target.mdb");
        MakeComplaintDb(source, kSourceRows);
        MakeComplaintDb(target, kTargetRows);
        MakeServerComplaintDb(kTargetRows);
        stem = db::postgres::ServerName::Parse(name()).fileStem();
    }

    // Relative names such as source.mdb are resolved in the working folder, which is the temporary
    // folder unless a test names another to see where files end up.
    ProcessResult run(const std::vector<std::string>& args, const std::string& folder = "") const {
        ProcessOptions options;
        options.workingDir = folder.empty() ? dir.path().string() : folder;
        options.env = ServerEnv();
        return RunProcess(KELVANE_IMPORT_EXE, args, options);
    }
    Table Accounts() const { return Rows("SELECT account FROM ccaccnts ORDER BY account"); }
    std::string Described() const { return db::postgres::ServerName::Parse(name()).describe(); }
    // The number is padded for one digit only: 2 gives the stem with .002, so n must stay between
    // 1 and 9.
    std::string Backup(int n) const {
        return BackupFolder() + "/" + stem + ".00" + std::to_string(n);
    }

    std::string source, target, stem;
};

TEST_F(ServerCli, RestoreDumpsTheDatabaseAsItIsThenPutsTheBackupBack) {
    // Made by calling the backup code directly, so number 1 is taken before the program runs and
    // holds only the account TGT1.
    const std::string before = db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    ASSERT_EQ(before, Backup(1));
    // This row is in the database but not in the dump, which lets the checks below tell the two
    // states apart.
    Sql("INSERT INTO ccaccnts (Account, opstatus) VALUES ('AFTER', ' ')");

    const auto r = run({"--restore", before, "--target", name()});

    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Every line a sentence of its own.
    EXPECT_EQ(r.out, "Kept " + Described() + " as it was in " + Backup(2) + "\nRestored " +
                         Described() + " from " + before + "\n");
    // AFTER is gone: a restore replaces what the database held and does not merge the dump into
    // it.
    EXPECT_EQ(Accounts(), (Table{{"TGT1"}}));

    // The state kept first is a backup like any other: it undoes the restore.
    const auto undo = run({"--restore", Backup(2), "--target", name()});
    ASSERT_EQ(undo.exitStatus, 0) << undo.err;
    EXPECT_EQ(Accounts(), (Table{{"AFTER"}, {"TGT1"}}));
    // One from the direct call, one kept by the restore and one kept by the undo, as each restore
    // dumps the current state first.
    EXPECT_EQ(Backups(), (Items{stem + ".001", stem + ".002", stem + ".003"}));
}

// Builds one backup for each kind of mismatch, tries them in turn on the same database, and looks
// at the database once after the loop, where a change made by any of the cases would show.
TEST_F(ServerCli, RestoreThatDoesNotFitItsTargetIsRefusedAndChangesNothing) {
    const std::string dump = db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    ExecSql(target, "INSERT INTO ccaccnts (Account, opstatus) VALUES ('FILE2', ' ')");
    // The case of a file's backup restored into a server needs this one to exist.
    fs::copy_file(target, target + ".001");
    // Added after the dump was made, so a refused restore that went through all the same would
    // remove it.
    Sql("INSERT INTO ccaccnts (Account, opstatus) VALUES ('AFTER', ' ')");
    // Another database's dump under this one's backup name, this one's dump under another
    // server's name, and this one's dump cut short.
    const std::string other = makeDatabase();
    // A single table that the complaint database does not have, by which the forced restore at the
    // end is recognised.
    SqlIn(other, "CREATE TABLE elsewhere (n int); INSERT INTO elsewhere VALUES (1)");
    const std::string otherDatabase = RowsIn(other, "SELECT current_database()")[0][0];
    TempDir otherFolder;
    // The name carries this database's own stem, so only what the dump says of itself can give it
    // away.
    const std::string foreign = dir.file(stem + ".007");
    fs::copy_file(db::postgres::BackupServerDatabase(other, "", otherFolder.path().string()),
                  foreign);
    // The reverse of the case above: the content is this database's own, and only the host in the
    // file name differs.
    const std::string otherStem = "otherhost-5432-" + database();
    fs::copy_file(dump, dir.file(otherStem + ".001"));
    const std::string whole = ReadFileBytes(dump);
    // The name holds no server's stem and the case passes --force, so the refusal has to come from
    // pg_restore reading the file.
    WriteFileBytes(dir.file("cut.001"), whole.substr(0, whole.size() / 2));
    // The status tells two kinds of refusal apart: 2 for options that do not go together, 1 for a
    // backup or target that is turned down.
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
        // Checked for each case, though only one of them passes the password in.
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
    // The complaint tables are gone as well, not merely joined by the new one.
    EXPECT_EQ(Rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"),
              (Table{{"elsewhere"}}));
}

// The source account is the same for all callers; they vary the two databases, the target account
// and, through more, the options such as --all with --yes or --dry-run.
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
    // Exactly one dump, made by the run itself, as this test makes none beforehand.
    EXPECT_EQ(Backups(), Items{stem + ".001"});
    EXPECT_EQ(Accounts(), (Table{{"NewAcc"}, {"TGT1"}}));
    EXPECT_EQ(Rows("SELECT prodgrp, lastuser FROM cprodgrp WHERE account = 'NewAcc' "
                   "ORDER BY prodgrp"),
              (Table{{"PG1", "yan"}, {"PG2", "yan"}}));
    EXPECT_TRUE(fs::exists(dir.file("Import.Aud")));

    // The dump holds the database as it was before the run.
    const auto back = run({"--restore", Backup(1), "--target", name()});
    ASSERT_EQ(back.exitStatus, 0) << back.err;
    // NewAcc is missing after the restore, so the dump was taken before the run added its account.
    EXPECT_EQ(Accounts(), (Table{{"TGT1"}}));
}

TEST_F(ServerCli, RunFromAServerLogsInTheCurrentFolder) {
    // SetUp filled the server database as a target; these rows make way for the source's, so that
    // the run can read from it.
    Sql("DELETE FROM ccaccnts; DELETE FROM ccuser; DELETE FROM csetsea2;");
    Sql(kSourceRows);
    // A working folder apart from the one holding the target file, so that the place of the log
    // shows which of the two decides.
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
    // Level 2 comparison ignores case, and a collation must be non-deterministic for strings of
    // different bytes, such as Note and NOTE, to be equal. The column in notes uses the collation,
    // so the restored table cannot do without it.
    Sql("CREATE COLLATION kelvane_nocase (provider = icu, locale = 'und-u-ks-level2', "
        "deterministic = false); CREATE TABLE notes (n text COLLATE kelvane_nocase)");
    const char* const tables =
        "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1";
    // Listed before the run, so the work table is not in it.
    const Table dumped = Rows(tables);
    const std::string dump = db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    const auto r = run(ImportArgs(name(), target, "NewAcc", {"--all", "--yes"}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Makes sure that the run did leave its work table; without it the restore would have nothing
    // to drop and the test would prove nothing. ILIKE finds the name in whatever case it was
    // created.
    ASSERT_EQ(Rows("SELECT count(*) FROM pg_tables WHERE tablename ILIKE 'accounttransfer'"),
              (Table{{"1"}}));

    const auto back = run({"--restore", dump, "--target", name()});

    ASSERT_EQ(back.exitStatus, 0) << back.err;
    EXPECT_EQ(Rows(tables), dumped);
    // Exactly one: the collation is neither lost with the dropped objects nor created a second
    // time.
    EXPECT_EQ(Rows("SELECT count(*) FROM pg_collation WHERE collname = 'kelvane_nocase'"),
              (Table{{"1"}}));
}

TEST_F(ServerCli, DryRunIntoAServerMakesNoDump) {
    const auto r = run(ImportArgs("source.mdb", name(), "NewAcc", {"--all", "--dry-run"}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("The run could go ahead."), std::string::npos) << r.out;
    // The dry run only reports; neither a dump nor the new account appears.
    EXPECT_EQ(Backups(), Items{});
    EXPECT_EQ(Accounts(), (Table{{"TGT1"}}));

    // The run could not make its dump without pg_dump.
    ProcessOptions noTools;
    noTools.workingDir = dir.path().string();
    noTools.env = ServerEnv();
    // This folder is never created, so no tool is found through PATH. The program itself still
    // starts, because RunProcess uses execv, which takes a path and does not search.
    noTools.env["PATH"] = dir.file("no-tools");
    const auto without =
        RunProcess(KELVANE_IMPORT_EXE,
                   ImportArgs("source.mdb", name(), "NewAcc", {"--all", "--dry-run"}), noTools);
    // The dry run looks for pg_dump although it makes no dump, and ends with 2 where the run
    // itself could not go ahead.
    EXPECT_EQ(without.exitStatus, 2) << without.err;
    EXPECT_NE(without.err.find("pg_dump is not installed"), std::string::npos) << without.err;
}

TEST_F(ServerCli, ListOfAServerDatabaseChangesNothing) {
    const auto r = run({"--list", name()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The whole output is compared, so a further line or another order fails the test.
    EXPECT_EQ(r.out, "Accounts\nTGT1\nUsers\nyan\nzoe\n");
    EXPECT_EQ(Backups(), Items{});
}

// What another desk's run holds while it imports: the lock on its target account.
TEST_F(ServerCli, SecondRunIntoAnAccountIsRefusedWhileRunsIntoOthersGoOn) {
    // This process plays the other desk: its own session takes the lock and keeps it for as long
    // as held has a value. The name is in lower case while the runs below ask for NEWACC, so the
    // refusal also shows that case does not matter.
    db::DBEngine engine;
    db::Database otherDesk = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
    std::optional<db::NameLock> held = otherDesk.TryLockName("newacc");
    ASSERT_TRUE(held);

    // A dry run is refused just like a real one.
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
    // No audit log either: the refusal comes before the run has begun to write one.
    EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));

    // The lock on newacc is still held here, so it bars one account and not the whole database.
    const auto other = run(ImportArgs("source.mdb", name(), "Other", {"--all", "--yes"}));
    EXPECT_EQ(other.exitStatus, 0) << other.err;

    // Dropping the lock is the only change before the command that was refused is tried again.
    held.reset();
    const auto after = run(ImportArgs("source.mdb", name(), "NEWACC", {"--all", "--yes"}));
    EXPECT_EQ(after.exitStatus, 0) << after.err;
    EXPECT_EQ(Accounts(), (Table{{"NEWACC"}, {"Other"}, {"TGT1"}}));
}

// The files under `folder` (and its subfolders) that hold `secret`.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& secret) {
    std::vector<std::string> found;
    std::error_code ec;
    // Errors go to ec instead of being thrown, as files may vanish during the walk. A folder that
    // cannot be opened gives an empty list, and a failed step ends the walk with what was found so
    // far.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file(ec) &&
            ReadFileBytes(it->path().string()).find(secret) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

// kelvane-import stopped by each signal while its pg_dump waits for a table another session
// has locked (so the password has been handed over and the dump has begun): nothing on disk
// under TMPDIR or the backup folder holds the password, pg_dump does not outlive it, and the
// next backup removes the partial dump it left.
TEST_F(ServerCli, AStoppedDumpLeavesNoPasswordBehindAndItsPartialDumpGoesAtTheNextBackup) {
    // The backup to restore from, number 1. Each run below must first dump the database as it is,
    // and that dump is the one held up by the lock.
    const std::string backup = db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    const fs::path temp = dir.path() / "tmp";
    fs::create_directory(temp);
    auto env = ServerEnv();
    env["KELVANE_DB_PASSWORD"] = password();
    // With this removed, the tools cannot inherit the password from the test's own variables; the
    // program has to pass on what it got in KELVANE_DB_PASSWORD.
    env["PGPASSWORD"] = std::nullopt;
    env["TMPDIR"] = temp.string();
    std::vector<std::string> vars;
    // Inherited variables that env also names are left out here, and those with a value are added
    // afterwards. So no name appears twice, and PGPASSWORD, which has no value, stays out
    // altogether.
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [key, value] : env) {
        if (value) vars.push_back(key + "=" + *value);
    }
    // These pointers lead into the strings of vars, which must not be changed from here on.
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {KELVANE_IMPORT_EXE, "--restore", backup, "--target", name()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string output = dir.file("output.txt");

    // The sessions of the tools one kelvane-import started: other tests share the server,
    // and their tools' sessions must not count.
    const auto toolSessions = [&](pid_t pid, const std::string& more) {
        // The dash after the number matters: the pattern for process 12 is kelvane-tool-12-%,
        // which does not match a session of process 123. The count comes back as text.
        return Rows("SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE "
                    "'kelvane-tool-" +
                    std::to_string(pid) + "-%' " + more)[0][0];
    };
    // Asks up to 200 times, 50 ms apart, which is about ten seconds, then returns a fresh count so
    // that a failed check shows the last state.
    const auto waitFor = [&](pid_t pid, const std::string& more, const std::string& count) {
        for (int i = 0; i < 200 && toolSessions(pid, more) != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return toolSessions(pid, more);
    };
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        // pg_dump needs a shared lock on each table it dumps, which this exclusive one blocks.
        // That holds the run at a known moment for as long as the transaction is open.
        const auto other = open();
        other->exec("BEGIN");
        other->exec("LOCK TABLE ccaccnts IN ACCESS EXCLUSIVE MODE");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Output goes to a file, so nobody has to empty a pipe while the test waits; it is cut to
        // nothing for each signal, and standard error joins it below.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        // A session that waits for a lock has already logged in, so the password is in use when
        // the files are searched.
        EXPECT_EQ(waitFor(pid, "AND wait_event_type = 'Lock'", "1"), "1") << ReadFileBytes(output);
        EXPECT_EQ(FilesHolding(temp, password()), std::vector<std::string>{});
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // SIGKILL can only show as a death by signal; for the others an exit with an error will do
        // as well. Only a success would be wrong.
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
            << ReadFileBytes(output);
        // pg_dump ends with it, and gives up its lock wait.
        EXPECT_EQ(waitFor(pid, "", "0"), "0");
        // Released only after the tool's sessions are gone. Any earlier, pg_dump could get its
        // lock and finish by itself, and its end would say nothing about the signal.
        other->exec("ROLLBACK");

        EXPECT_EQ(FilesHolding(temp, password()), std::vector<std::string>{});
        EXPECT_EQ(FilesHolding(BackupFolder(), password()), std::vector<std::string>{});
        EXPECT_EQ(ReadFileBytes(output).find(password()), std::string::npos);
    }
    // A kill leaves its partial dump at least.
    bool partial = false;
    // The mark in the name of a dump that was not finished.
    for (const std::string& file : Backups()) partial |= file.find(".tmp-") != std::string::npos;
    EXPECT_TRUE(partial);
    db::postgres::BackupServerDatabase(name(), "", BackupFolder());
    for (const std::string& file : Backups())
        EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file;
    // The stopped dumps used up no numbers: the next complete one is number 2.
    EXPECT_EQ(Backups(), (Items{stem + ".001", stem + ".002"}));
}

// Ctrl-C while records go into a server target: the batch being saved is committed and logged,
// the target account holds what the log lists, and the run says so, naming the dump and the
// command that restores it.
TEST_F(ServerCli, AStopBySignalSaysWhatWasKept) {
    // Enough records for the copy to be still going when the signal comes. With the two groups the
    // source already has, they make the 100,002 named in the message below.
    ExecSql(source,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO cProdgrp SELECT 'ACME', ' ', '01012020', 'ann', 'K' || i, 'Group' "
            "FROM n;");
    const std::string log = dir.file("Import.Aud");
    const std::string errors = dir.file("errors.txt");
    const auto env = ServerEnv();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        chdir(dir.path().c_str());
        for (const auto& [variable, value] : env) {
            if (value)
                setenv(variable.c_str(), value->c_str(), 1);
            else
                unsetenv(variable.c_str());
        }
        // The program's closing message is read back from this file once it has ended.
        freopen(errors.c_str(), "w", stderr);
        // The list of a variadic call must end in a null of pointer type, hence the cast.
        execl(KELVANE_IMPORT_EXE, KELVANE_IMPORT_EXE, "--source", "source.mdb", "--target",
              name().c_str(), "--from", "ACME", "--to", "TGT1", "--categories", "products", "--yes",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Counts the records in the audit log, which may not exist yet when the first calls come.
    auto logged = [&] {
        const std::string text = fs::exists(log) ? ReadFileBytes(log) : std::string();
        long n = 0;
        for (size_t at = text.find("cProdgrp: "); at != std::string::npos;
             at = text.find("cProdgrp: ", at + 1))
            ++n;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the first logged record, so that the signal falls into the copy. It gives up after
    // 60 seconds or once the child has ended; waitpid with WNOHANG returns 0 while it still runs.
    while (logged() == 0 && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, nullptr, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 128 plus the number of SIGINT, which is 2.
    EXPECT_EQ(WEXITSTATUS(status), 130);

    const long kept =
        std::stol(Rows("SELECT count(*) FROM cProdgrp WHERE account = 'TGT1'").at(0).at(0));
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, 100002) << "the copy ended before the signal came";
    // The log and the table agree to the record: nothing was committed without being logged, and
    // nothing logged was rolled back.
    EXPECT_EQ(logged(), kept);
    const std::string err = ReadFileBytes(errors);
    EXPECT_NE(err.find("Stopped by SIGINT (Ctrl-C)\n"), std::string::npos) << err;
    // The number of records kept differs from run to run, so the text is searched for from just
    // after it.
    EXPECT_NE(
        err.find(" of 100,002 records of cProdgrp are in the target; its backup is " + Backup(1) +
                 "; undo with kelvane-import --restore " + Backup(1) + " --target "),
        std::string::npos)
        << err;
}

}  // namespace
}  // namespace kelvane::test
