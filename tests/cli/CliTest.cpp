/*
 * Runs kelvane-import as a child process and checks what its user would find: exit status, output,
 * files left behind and rows in the target. Status 0 means success, 1 an import that failed on the
 * way, 2 a refusal before records are copied, and 3 a No to a question. Two files show how far a
 * run got: the backup, target.mdb.001, is made even when the source then cannot be opened, while
 * Import.Aud appears once the import itself goes ahead. Loops remove such a file between runs
 * where a leftover would mislead.
 */
#include <filesystem>

#include "CliFixture.h"
#include "jet/JetFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// --yes must stay last: two tests drop the final element to get the same command without it. The
// account is given as acme, while the source's own record spells it ACME.
const std::vector<std::string> kImportAll = {"--source", "source.mdb", "--target", "target.mdb",
                                             "--from",   "acme",       "--to",     "NewAcc",
                                             "--all",    "--yes"};

TEST_F(CliFixture, CompletedRunCopiesStampsAndLogs) {
    const auto r = run(kImportAll);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("Import Completed"), std::string::npos) << r.err;

    // The first user of the target's list stamps the records; rows of both letter cases of
    // the account come over, the other account's do not.
    const auto rows = QueryRows(target, "SELECT * FROM cProdgrp ORDER BY ProdGrp");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        // Column 0 is the account, which becomes the new name; column 3 is the user, ann in the
        // source and yan after the import.
        EXPECT_EQ(row[0], db::Value("NewAcc"));
        EXPECT_EQ(row[3], db::Value("yan"));
    }
    EXPECT_EQ(rows[0][4], db::Value("PG1"));
    EXPECT_EQ(rows[1][5], db::Value("Toasters"));
    EXPECT_EQ(QueryRows(target, "SELECT count(*) FROM ccaccnts WHERE Account = 'NewAcc'")[0][0],
              db::Value(1));
    EXPECT_TRUE(fs::exists(target + ".001"));

    const std::string log = withoutTimes(ReadFileBytes(dir.file("Import.Aud")));
    // rfind with position 0 tests the beginning of the log without searching the rest.
    EXPECT_EQ(log.rfind("Audit File Opened<time>\r\n\r\nNewAccount Function entered<time>", 0), 0u)
        << log;
    EXPECT_NE(log.find("cProdgrp: PG2 Transfered<time>\r\n\r\n"), std::string::npos);
    EXPECT_NE(log.find("cIntact: I1 Transfered<time>\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(log.ends_with(
        "MasterFileRecord Function Complete and Exit<time>\r\n\r\nImport Completed<time>\r\n\r\n"))
        << log;
}

TEST_F(CliFixture, ExitStatusSaysHowTheRunEnded) {
    // Makes the last case fail while copying. The other cases are refused earlier, so the missing
    // table does not affect them.
    ExecSql(target, "DROP TABLE cManufac");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string saying;
        // Whether the run got as far as the backup. Errors in the options themselves are found
        // before it; an unusable file, account or user is found after it.
        bool backupMade;
    };
    const std::vector<Case> cases = {
        {"no category option",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X",
          "--yes"},
         2,
         "exactly one of",
         false},
        {"both category options",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X",
          "--all", "--categories", "products", "--yes"},
         2,
         "exactly one of",
         false},
        {"unknown category",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X",
          "--categories", "products,widgets", "--yes"},
         2,
         "unknown category 'widgets'",
         false},
        {"missing option",
         {"--source", "source.mdb", "--from", "ACME", "--to", "X", "--all", "--yes"},
         2,
         "--target is required",
         false},
        {"source that cannot be opened",
         {"--source", "nowhere.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X",
          "--all", "--yes"},
         2,
         "nowhere.mdb",
         true},
        {"an account to import from that the source lacks",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "NOBODY", "--to", "X",
          "--all", "--yes"},
         2,
         "--from NOBODY is not a live account of " + std::string(dir.file("source.mdb")) +
             " (kelvane-import --list " + std::string(dir.file("source.mdb")) +
             " lists its accounts)\nNothing was changed.\n",
         true},
        {"an empty account to import from",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "", "--to", "X", "--all",
          "--yes"},
         2,
         "--from is empty: give the account to import from\n",
         true},
        {"the new-account entry as the account to import to",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to",
          "!!New Account!!", "--all", "--yes"},
         2,
         "--to is empty or \"!!New Account!!\": give the new account's name\n",
         true},
        {"an empty account to import to",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to", " ",
          "--all", "--yes"},
         2,
         "--to is empty or \"!!New Account!!\": give the new account's name\n",
         true},
        {"an empty import user",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X",
          "--user", "", "--all", "--yes"},
         2,
         "--user is empty: give the user to import as\n",
         true},
        {"a table copy fails",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X",
          "--categories", "manufacturers", "--yes"},
         1,
         "Error during MasterFileRecord cManufac. Import Cancelled",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A backup left by the case before would satisfy the check below even if this run had made
        // none.
        fs::remove(target + ".001");
        const auto r = run(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(target + ".001"), c.backupMade);
        // The command line names its options, never the window's captions.
        for (const char* caption : {"Account to Import", "Import As User"})
            EXPECT_EQ(r.err.find(caption), std::string::npos) << r.err;
    }
}

TEST_F(CliFixture, AFailureIsFollowedByItsCauseAndWhatBecameOfTheData) {
    ExecSql(target, "DROP TABLE cManufac");
    const auto r = run({"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME",
                        "--to", "X", "--categories", "manufacturers", "--yes"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    // The three lines are searched for as one string, so their order and the absence of anything
    // between them are checked too.
    EXPECT_NE(r.err.find("Error during MasterFileRecord cManufac. Import Cancelled\n"
                         "Cause: no such table: cManufac\n"
                         "Records saved before the failure stay in the target; its backup is " +
                         target + ".001.\n"),
              std::string::npos)
        << r.err;
}

TEST_F(CliFixture, AnOptionGivenTwiceIsRefusedBeforeAnyFileIsTouched) {
    // A real database, so that the repeated option is the one thing wrong with the commands that
    // name it.
    const std::string other = dir.file("other.mdb");
    MakeComplaintDb(other, kTargetRows);
    // The repeats cover two different values, the same value twice, a flag without a value, and
    // the short and long form of one option. The first case would otherwise leave it open which
    // target is meant.
    const std::vector<std::vector<std::string>> cases = {
        {"--source", "source.mdb", "--target", "target.mdb", "--target", "other.mdb", "--from",
         "ACME", "--to", "X", "--all", "--yes"},
        {"--source=source.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X", "--to",
         "X", "--all", "--yes"},
        {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X", "--all",
         "--yes", "--yes"},
        {"--list", "target.mdb", "--list", "other.mdb"},
        {"-h", "--help"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[args.size() - 1]);
        const auto r = run(args);
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_NE(r.err.find("is given more than once"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // Checked once after the loop: nothing removes these files in between, so a file made by an
    // earlier case would still be found here.
    EXPECT_FALSE(fs::exists(target + ".001"));
    EXPECT_FALSE(fs::exists(other + ".001"));
    EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));
}

TEST_F(CliFixture, PathsThatAreNotUtf8ArePassedThroughByteForByte) {
    // A hex escape takes in as many hex digits as follow it. Here it stops at the l; a letter from
    // a to f in that place would become part of the number.
    const std::string folder = dir.file("Qu\xe9lle \xff");  // Latin-1 bytes, not UTF-8
    fs::create_directory(folder);
    fs::rename(source, folder + "/s\xe9.mdb");
    fs::rename(target, dir.file("t\xe9.mdb"));

    const auto list = run({"--list", "t\xe9.mdb"});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    // The names in the list come from the database, so this shows that the file with the odd name
    // was really opened.
    EXPECT_EQ(list.out, "Accounts\nTGT1\nUsers\nyan\nzoe\n");

    const auto r = run({"--source", folder + "/s\xe9.mdb", "--target", "t\xe9.mdb", "--from",
                        "ACME", "--to", "X", "--categories", "products", "--yes"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The suffix is added to the target's bytes as they are; a name converted on the way would put
    // the backup elsewhere.
    EXPECT_TRUE(fs::exists(dir.file("t\xe9.mdb.001")));
    // The audit log lies in the source's folder, which here differs from the working directory.
    EXPECT_TRUE(fs::exists(folder + "/Import.Aud"));
    // The target starts without product groups, so the two are PG1 and PG2, from ACME and acme.
    EXPECT_EQ(QueryRows(dir.file("t\xe9.mdb"), "SELECT count(*) FROM cProdgrp")[0][0],
              db::Value(2));
}

TEST_F(CliFixture, HelpThatCannotBeWrittenFails) {
    // On Linux, writing to this device fails as if the disk were full. Without the device the test
    // would prove nothing, so it stops here.
    ASSERT_TRUE(fs::exists("/dev/full"));
    ProcessOptions o;
    o.workingDir = dir.path().string();
    // A shell is needed to redirect the output. exec puts the program in the shell's place, so the
    // exit status is the program's own.
    const auto r = RunProcess(
        "/bin/sh", {"-c", std::string("exec '") + KELVANE_IMPORT_EXE + "' --help >/dev/full"}, o);
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.err.find("cannot write the help"), std::string::npos) << r.err;
    // Written to where it can go, the same help succeeds.
    const auto ok = run({"--help"});
    EXPECT_EQ(ok.exitStatus, 0) << ok.err;
    EXPECT_NE(ok.out.find("--source"), std::string::npos);
}

TEST_F(CliFixture, QuestionsAreAskedOnTheTerminalAndDefaultToNo) {
    struct Case {
        const char* typed;
        int status;
    };
    // Return alone is No; an answer that is neither is asked again.
    const Case cases[] = {{"n\n", 3},     {"\n", 3},       {"y\n\n", 3},
                          {"y\nno\n", 3}, {"yes\nY\n", 0}, {"maybe\ny\nyes\n", 0}};
    // Two questions must both get a yes. "y\n\n" agrees to the first and takes the default at the
    // second, so it ends with 3; in "maybe\ny\nyes\n" the first question is asked twice, then both
    // are agreed to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A case that went ahead leaves a log, which would make a later refusal look like a run.
        fs::remove(dir.file("Import.Aud"));
        ProcessOptions o;
        o.terminal = true;
        o.input = c.typed;
        // Without --yes the questions are asked; the terminal set above gives them somewhere to be
        // answered.
        std::vector<std::string> args(kImportAll.begin(), kImportAll.end() - 1);  // no --yes
        const auto r = run(args, o);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        // The capital N marks the default; the check after it makes sure that no question offers
        // Yes as its default.
        EXPECT_NE(r.err.find("Are you sure you wish to proceed? [y/N] "), std::string::npos);
        EXPECT_EQ(r.err.find("[Y/n]"), std::string::npos);
        EXPECT_EQ(fs::exists(dir.file("Import.Aud")), c.status == 0);
    }
}

TEST_F(CliFixture, WithoutTerminalOrYesNothingIsTouched) {
    // The target's bytes are kept to compare afterwards, which would show even a change that
    // leaves the rows alike.
    const std::string before = ReadFileBytes(target);
    std::vector<std::string> args(kImportAll.begin(), kImportAll.end() - 1);
    // Neither a terminal nor --yes is given, so there is no way to ask and no consent: the run
    // must be refused, not taken as a yes.
    const auto r = run(args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(target + ".001"));
    EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));
    EXPECT_EQ(ReadFileBytes(target), before);
}

TEST_F(CliFixture, ListPrintsAccountsAndUsersAndChangesNothing) {
    const std::string before = ReadFileBytes(target);
    const auto r = run({"--list", "target.mdb"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Users come in the order of their account: ACME2's before TGT1's.
    EXPECT_EQ(r.out, "Accounts\nTGT1\nUsers\nyan\nzoe\n");
    // Listing must not write to the file, not even in ways that a query would miss.
    EXPECT_EQ(ReadFileBytes(target), before);
    EXPECT_FALSE(fs::exists(target + ".001"));

    // Gone is left out because its record is marked D. ann is the source's one user.
    const auto src = run({"--list", source});
    EXPECT_EQ(src.out, "Accounts\nACME\nbeta\nUsers\nann\n");
}

TEST_F(CliFixture, ControlCharactersFromTheDataReachTheTerminalVisibly) {
    // Account names holding a line feed (10) and an escape character (27), made with char() so
    // that the SQL text itself stays plain.
    ExecSql(target,
            "INSERT INTO ccaccnts (Account, opstatus) VALUES ('TGT2' || char(10) || 'FORGED', ' '),"
            "('TGT3' || char(27) || '[2J', ' ');");
    const auto list = run({"--list", "target.mdb"});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    // The line feed is printed as a backslash and n, and 27 as \x1b. Printed raw, the first would
    // make FORGED look like an account of its own, and the second would start a terminal command.
    EXPECT_EQ(list.out, "Accounts\nTGT1\nTGT2\\nFORGED\nTGT3\\x1b[2J\nUsers\nyan\nzoe\n");

    // The same rule for text from the command line: the message repeats the account it was given,
    // with escape, bell and carriage return spelled out.
    const auto refused = run({"--source", "source.mdb", "--target", "target.mdb", "--from",
                              "X\x1b]0;owned\x07\r", "--to", "Y", "--all", "--yes"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("--from X\\x1b]0;owned\\x07\\r is not a live account"),
              std::string::npos)
        << refused.err;
    // No raw escape character may appear anywhere else in the message either.
    EXPECT_EQ(refused.err.find('\x1b'), std::string::npos);
}

TEST_F(CliFixture, ListOfAFileThatCannotBeOpened) {
    // The name has a database's ending but the content is text, so the refusal has to come from
    // reading the file.
    WriteFileBytes(dir.file("notes.mdb"), "just some text, not a database\n");
    const auto r = run({"--list", "notes.mdb"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("notes.mdb"), std::string::npos) << r.err;
    // The headings must not be printed before the file is known to be readable.
    EXPECT_TRUE(r.out.empty());
}

// An Access file is read through a converted copy and never written; as the target it is
// refused with the command that makes a Kelvane file of it.
TEST_F(CliFixture, AccessFilesAreReadButNotWritten) {
    // Works on a copy in the temporary folder, so a run that did write would not spoil the shared
    // test data.
    const std::string jet = dir.file("nwind.mdb");
    WriteFileBytes(jet, ReadFileBytes(JetDataFile("nwind.mdb")));
    const std::string before = ReadFileBytes(jet);
    // A temporary folder of the test's own, so that whatever the conversions leave behind can be
    // seen at the end.
    fs::create_directory(dir.path() / "tmp");
    ProcessOptions options;
    options.env["TMPDIR"] = dir.file("tmp");

    // That the missing table is named shows that the Access file was converted and opened; the
    // content is what is refused here, not the format.
    const auto list = run({"--list", "nwind.mdb"}, options);
    EXPECT_NE(list.err.find("has no table ccaccnts: it is not a complaint database"),
              std::string::npos)
        << list.err;

    const auto into = run({"--source", "source.mdb", "--target", "nwind.mdb", "--from", "acme",
                           "--to", "NewAcc", "--all", "--yes"},
                          options);
    EXPECT_EQ(into.exitStatus, 2);
    EXPECT_NE(into.err.find("Kelvane reads Access files but writes only its own"),
              std::string::npos)
        << into.err;
    // The message's own line breaks are line breaks; only the data's would be escaped.
    EXPECT_NE(into.err.find("Make a Kelvane copy of it with\n\n    kelvane-convert '" + jet +
                            "' '" + dir.file("nwind-kelvane.mdb") +
                            "'\n\nand choose the copy as the file to import to."),
              std::string::npos)
        << into.err;
    EXPECT_EQ(into.err.find("\\n"), std::string::npos) << into.err;
    // The Access target is turned away before a backup is made, unlike a Kelvane target whose
    // account is refused later.
    EXPECT_FALSE(fs::exists(jet + ".001"));

    EXPECT_EQ(ReadFileBytes(jet), before);
    // The converted copies must be gone after both the listing and the refused import.
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// The Access reader's child, like every child, gets none of the program's secrets in its
// environment: a stand-in for kelvane-convert beside a copy of kelvane-import writes down the
// environment it was given.
TEST_F(CliFixture, TheConverterChildGetsNoSecretInItsEnvironment) {
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    fs::copy_file(KELVANE_IMPORT_EXE, bin / "kelvane-import");
    const std::string seen = dir.file("converter-env.txt");
    // The script saves its environment first, then fails with a message of its own. No conversion
    // is needed for this test, and the message shows below that this script was the one run.
    WriteFileBytes(
        (bin / "kelvane-convert").string(),
        "#!/bin/sh\nenv >'" + seen + "'\necho 'kelvane-convert: a stand-in' >&2\nexit 1\n");
    // The script must be executable to be started as a program.
    fs::permissions(bin / "kelvane-convert", fs::perms::owner_all);
    const std::string access = dir.file("access.mdb");
    fs::copy_file(KELVANE_JET_DATA "/nwind.mdb", access);
    ProcessOptions options;
    options.workingDir = dir.path().string();
    // Two secrets and one harmless variable. The harmless one shows whether the environment is
    // handed on.
    options.env = {{"KELVANE_DB_PASSWORD", "Setting-Secret-7"},
                   {"PGPASSWORD", "Libpq-Secret-8"},
                   {"KELVANE_TEST_PLAIN", "passed-on"}};

    // Started directly, since run() would use the program in its usual place, with another
    // converter beside it.
    const auto r = RunProcess((bin / "kelvane-import").string(), {"--list", access}, options);

    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.err.find("a stand-in"), std::string::npos) << r.err;
    const std::string env = ReadFileBytes(seen);
    // Without this check, an empty environment would pass the two below: the plain variable must
    // arrive while the secrets do not.
    EXPECT_NE(env.find("KELVANE_TEST_PLAIN=passed-on"), std::string::npos) << env;
    // Looks for the values and not the variables' names, so a secret passed on under another name
    // would be found as well.
    EXPECT_EQ(env.find("Setting-Secret-7"), std::string::npos) << env;
    EXPECT_EQ(env.find("Libpq-Secret-8"), std::string::npos) << env;
}

// A file without the accounts table is said to be no complaint database, once, and nothing
// else is said of it: no engine text, no refusal of the accounts.
TEST_F(CliFixture, AFileThatIsNoComplaintDatabaseIsSaidSoOnce) {
    const std::string other = dir.file("other.db");
    // A valid database that merely lacks the accounts table, so opening it succeeds and the table
    // is what is missed.
    ExecSql(other, "CREATE TABLE notes (line TEXT); INSERT INTO notes VALUES ('hello');");
    const std::string saying = other + " has no table ccaccnts: it is not a complaint database\n";
    // "as both" gives one file for source and target, where a check made on each side could say
    // the same thing twice.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"listed", {"--list", "other.db"}},
        {"as the source",
         {"--source", "other.db", "--target", "target.mdb", "--from", "ACME", "--to", "X", "--all",
          "--yes"}},
        {"as the target",
         {"--source", "source.mdb", "--target", "other.db", "--from", "ACME", "--to", "X", "--all",
          "--yes"}},
        {"as both",
         {"--source", "other.db", "--target", "other.db", "--from", "ACME", "--to", "X", "--all",
          "--yes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.args);
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        const size_t at = r.err.find(saying);
        ASSERT_NE(at, std::string::npos) << r.err;
        // The search starts behind the first message, so a second mention of the table fails the
        // case.
        EXPECT_EQ(r.err.find("ccaccnts", at + saying.size()), std::string::npos) << r.err;
        // Texts that would come from carrying on with the file: the engine's own error, a refusal
        // of the account, or a look at the users.
        for (const char* other : {"no such table", "Cannot read", "--from", "ccuser"})
            EXPECT_EQ(r.err.find(other), std::string::npos) << other << " in " << r.err;
        // Holds for the loop as a whole: no case may get far enough to start a log.
        EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));
    }
}

// The run's last lines on standard error say where the way back and the audit log are.
TEST_F(CliFixture, TheSummaryNamesTheBackupAndTheAuditLog) {
    const auto r = run(kImportAll);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // ends_with ties these to the last lines, where they are still on screen after a long run.
    EXPECT_TRUE(r.err.ends_with("Import Completed\nBackup of the target: " + target +
                                ".001\nAudit log: " + dir.file("Import.Aud") + "\n"))
        << r.err;
    // Counts of one are said in the singular.
    EXPECT_NE(r.err.find("cProduct: 1 of 1 record, 1 added"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cProdgrp: 2 of 2 records, 2 added"), std::string::npos) << r.err;

    // A run cancelled by a failure names them too; one refused before its questions has no
    // log to name.
    ExecSql(target, "DROP TABLE cManufac");
    // The first import's backup keeps the name .001, so this run's backup is numbered .002 and the
    // summary has to name that one.
    const auto failed = run({"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME",
                             "--to", "X", "--categories", "manufacturers", "--yes"});
    EXPECT_EQ(failed.exitStatus, 1);
    // The log has the same path as before: both runs use one source folder.
    EXPECT_TRUE(failed.err.ends_with("Backup of the target: " + target +
                                     ".002\nAudit log: " + dir.file("Import.Aud") + "\n"))
        << failed.err;
    // Takes away the log of the two earlier runs, so that it cannot be what the refused run speaks
    // of.
    fs::remove(dir.file("Import.Aud"));
    const auto refused = run({"--source", "source.mdb", "--target", "target.mdb", "--from",
                              "NOBODY", "--to", "X", "--all", "--yes"});
    EXPECT_EQ(refused.exitStatus, 2);
    // Refused at the account check, before a log is begun, so the summary must not point to one.
    EXPECT_EQ(refused.err.find("Audit log:"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace kelvane::test
