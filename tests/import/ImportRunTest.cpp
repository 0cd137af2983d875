// Whole runs of "Go Ahead and Import" on fixture files, the audit log compared byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "ImportFixture.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// Both are built without a detail, which the comparison ignores. Tests compare the whole list of
// messages with these, so an extra box, a missing one or a changed order fails.
const Message kQuestion1{kFirstQuestion, MessageButtons::YesNo, MessageIcon::None};
const Message kQuestion2{kSecondQuestion, MessageButtons::YesNo, MessageIcon::None};

// The run leaves no recordset open and no log open.
void ExpectAllClosed(const KelvaneState& state) {
    // A recordset passes if it was never made or if it has been closed. The three checks are
    // EXPECTs, so a failure of one does not hide the others.
    EXPECT_FALSE(state.rsSource && state.rsSource->isOpen());
    EXPECT_FALSE(state.rsTarget && state.rsTarget->isOpen());
    EXPECT_FALSE(state.nextFile.isOpen());
}

// The tables of the target file that hold records of `account`, in run order.
std::vector<std::string> TablesWithRowsFor(const ImportFixture& f, const std::string& account) {
    // One query is put together for all the tables, with one arm per table. Each arm yields the
    // table's name if the account has a row there and nothing otherwise, so the result is simply
    // the list of names.
    std::string sql;
    for (const auto& t : MasterTables()) {
        // Some tests drop a table from the target. One missing table would make the whole combined
        // query fail, so such tables are left out and count as holding no rows.
        if (f.target("SELECT 1 FROM sqlite_master WHERE name = " + SqlLiteral(t.name)).empty())
            continue;
        if (!sql.empty()) sql += " UNION ALL ";
        // SQLite takes a LIMIT only at the end of a compound SELECT, so each arm's own LIMIT has
        // to sit in a subquery.
        sql += "SELECT * FROM (SELECT " + SqlLiteral(t.name) + " FROM " + t.name +
               " WHERE Account = " + SqlLiteral(account) + " LIMIT 1)";
    }
    std::vector<std::string> tables;
    for (const auto& row : f.target(sql)) tables.push_back(row[0]);
    return tables;
}

// Every master table's rows in the target file, by table name (one read of the file).
std::map<std::string, TextRows> AllTargetRows(const ImportFixture& f) {
    // Unlike TablesWithRowsFor, this expects every master table to exist. A table with no rows
    // gets no entry in the map, so calling at() with its name throws.
    std::string sql;
    for (const auto& t : MasterTables()) {
        if (!sql.empty()) sql += " UNION ALL ";
        // The ORDER BY belongs to one arm of the UNION ALL and needs the subquery for that. The
        // table's name goes in front of each row to tell the arms apart afterwards.
        sql += "SELECT * FROM (SELECT " + SqlLiteral(t.name) +
               ", Account, opstatus, LUseDate, LastUser, " + t.key + ", " + t.extra + " FROM " +
               t.name + " ORDER BY rowid)";
    }
    std::map<std::string, TextRows> rows;
    for (auto& row : f.target(sql)) {
        const std::string table = row[0];
        // With the name taken off, a row has the same six columns as one from targetRows, and the
        // same literals can be compared with either.
        row.erase(row.begin());
        rows[table].push_back(std::move(row));
    }
    return rows;
}

// --- The two questions ---

TEST(ImportRun, NoAtEitherQuestionChangesNothing) {
    // The second case shows that Yes to the first question alone does not start anything. In the
    // first case the expected list ends after one message, so asking the second question after a
    // No would fail.
    const struct {
        const char* name;
        std::deque<Answer> answers;
        std::vector<Message> asked;
    } cases[] = {
        {"No at the first", {Answer::No}, {kQuestion1}},
        {"No at the second", {Answer::Yes, Answer::No}, {kQuestion1, kQuestion2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.makeAndOpen(StandardSourceSql(), StandardTargetSql());
        // A log from an earlier run is put in place, since a run that goes ahead starts the log
        // afresh. After a No the old bytes must still be there.
        WriteFileBytes(f.logPath(), "an earlier run's log\r\n\r\n");
        // The file is dated 400 days back, so a log rewritten with the very same bytes would still
        // be noticed by its time.
        const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        fs::last_write_time(f.logPath(), longAgo);
        // The schema texts of both files are kept as well as the rows, so that a table created,
        // dropped or altered before the questions are answered would show.
        const TextRows sourceTables = f.source("SELECT name, sql FROM sqlite_master");
        const TextRows targetTables = f.target("SELECT name, sql FROM sqlite_master");
        // Every category is ticked, so a run that ignored the No would have records to copy and
        // the checks on the target would fail.
        for (const auto& t : MasterTables()) f.controls.tick(t.box);
        f.controls.answers = c.answers;

        EXPECT_EQ(f.run(), RunOutcome::DeclinedByOperator);

        EXPECT_EQ(f.controls.messages, c.asked);
        EXPECT_EQ(f.log(), "an earlier run's log\r\n\r\n");
        EXPECT_EQ(fs::last_write_time(f.logPath()), longAgo);
        EXPECT_EQ(f.source("SELECT name, sql FROM sqlite_master"), sourceTables);
        EXPECT_EQ(f.target("SELECT name, sql FROM sqlite_master"), targetTables);
        EXPECT_TRUE(f.target("SELECT * FROM ccaccnts WHERE Account = 'ACME-NEW'").empty());
        EXPECT_TRUE(TablesWithRowsFor(f, "ACME-NEW").empty());
        EXPECT_TRUE(f.controls.progressTexts.empty());
    }
}

// --- What a run refuses before its questions ---

TEST(ImportRun, ChoicesThatCannotMakeARunAreRefusedBeforeTheQuestions) {
    // Each case spoils one choice and leaves the other two usable, so the message can come from
    // that choice alone. A line break in an account name is shown as a backslash and an n, which
    // keeps the message on one line. The new-account entry is refused in either letter case.
    const struct {
        const char* name;
        std::string from, to, user;
        std::string message;
    } cases[] = {
        {"no source account", "", "ACME-NEW", "IMPUSER",
         "Choose the account to import from in Account to Import From."},
        {"a source account the file lacks", "NOBODY", "ACME-NEW", "IMPUSER",
         "The account to import from, NOBODY, is not a live account of the source database."},
        {"a source account holding a line break", "ACME\nOTHER", "ACME-NEW", "IMPUSER",
         "The account to import from, ACME\\nOTHER, is not a live account of the source "
         "database."},
        {"a deleted source account", "GONE", "ACME-NEW", "IMPUSER",
         "The account to import from, GONE, is not a live account of the source database."},
        {"no target account", "ACME", "", "IMPUSER",
         "Type the name of the new account in Account to Import To."},
        {"the new-account entry left as the target", "ACME", "!!New Account!!", "IMPUSER",
         "Type the name of the new account in Account to Import To."},
        {"the new-account entry in other letters", "acme", "!!new account!!", "IMPUSER",
         "Type the name of the new account in Account to Import To."},
        {"no import user", "ACME", "ACME-NEW", "",
         "Choose the user to import as in Import As User."},
        {"an import user of spaces", "ACME", "ACME-NEW", "  ",
         "Choose the user to import as in Import As User."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        // GONE has a record of its own and is marked D in ccaccnts. The refusal therefore has to
        // come from the mark, not from a lack of records.
        f.makeAndOpen(StandardSourceSql() + AccountRowSql("GONE", "D") +
                          MasterRowsSql("cManufac", "GONE", {"G1"}),
                      StandardTargetSql());
        f.state.rsSource.reset();
        // Both files are closed before their bytes are read, so that the bytes compared are those
        // left by a finished connection. Opening them again then gives the run a fresh state. The
        // same closing is done after the run, before the second reading.
        f.state.dbSource->Close();
        f.state.dbTarget->Close();
        const std::string sourceBefore = ReadFileBytes(f.sourcePath);
        const std::string targetBefore = ReadFileBytes(f.targetPath);
        f.open();
        f.choose(c.from, c.to, c.user);
        // With all categories ticked there would be plenty to write if the run went on in spite of
        // the bad choice.
        for (const auto& t : MasterTables()) f.controls.tick(t.box);

        EXPECT_EQ(f.run(), RunOutcome::Refused);

        // This is an ASSERT because the next lines index the first message. Exactly one message
        // also means that neither question was asked.
        ASSERT_EQ(f.controls.messages.size(), 1u);
        EXPECT_EQ(f.controls.messages[0], Critical(c.message));
        // Equality of messages leaves the detail out, so it is checked on its own.
        EXPECT_EQ(f.controls.messages[0].detail, "Nothing was changed.");
        // The refusal must come before the log is opened; otherwise an empty or partial log would
        // be lying here.
        EXPECT_FALSE(fs::exists(f.logPath()));
        f.state.dbSource->Close();
        f.state.dbTarget->Close();
        EXPECT_EQ(ReadFileBytes(f.sourcePath), sourceBefore);
        EXPECT_EQ(ReadFileBytes(f.targetPath), targetBefore);
    }
    // Before the files are chosen.
    ImportFixture f;
    // The constructor has already chosen both accounts and the user, so the databases that were
    // not opened are the one thing this run lacks.
    EXPECT_EQ(f.run(), RunOutcome::Refused);
    EXPECT_EQ(f.controls.messageTexts(),
              std::vector<std::string>{
                  "Choose the database file to import from and the one to import to first."});
}

// --- Which tables a run copies ---

struct SelectionCase {
    // This becomes the last part of the test's name, where GoogleTest accepts letters, digits and
    // underscores alone, with no spaces, and wants no name twice.
    const char* name;
    std::vector<Control> ticked;
    std::vector<std::string> tables;  // copied, in this order
    std::string key;                  // database password; empty: plain files
};

// Without this GoogleTest would print the parameter as raw bytes in its listings and failures.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class CategorySelection : public ::testing::TestWithParam<SelectionCase> {};

// Runs one choice of categories from start to finish and checks it from every side: the log, the
// messages, the texts of the progress line, the rows of all eleven tables and the account's row.
// Tables that were not ticked are checked as closely as the ticked ones, since they must keep just
// the row they had.
TEST_P(CategorySelection, CopiesTheTickedCategoriesInRunOrder) {
    const SelectionCase& c = GetParam();
    ImportFixture f(c.key);
    f.makeAndOpen(StandardSourceSql(), StandardTargetSql());
    for (Control box : c.ticked) f.controls.tick(box);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    ExpectedLog expected;
    expected.start();
    // With nothing ticked this loop adds no lines, and the log goes straight from the account
    // set-up to "Import Completed".
    for (const auto& t : c.tables) expected.copied(t, {"K1", "K2"});
    expected.at(kLaterStamp).line("Import Completed");
    EXPECT_EQ(f.log(), expected.bytes());
    EXPECT_EQ(f.controls.messages,
              (std::vector<Message>{kQuestion1, kQuestion2, Critical("Import Completed")}));

    std::vector<std::string> startTexts;
    // The progress line shows other texts in between, such as "Opening Audit File". Picking out
    // those that begin with "Starting on" leaves one per table, and their order is the order of
    // copying.
    for (const auto& text : f.controls.progressTexts) {
        if (text.rfind("Starting on", 0) == 0) startTexts.push_back(text);
    }
    // The texts are compared exactly, trailing spaces included: "Starting on Product " ends in a
    // space and "Starting on Product Group" does not. A table added to the cases needs an entry
    // here, as at() throws for a name it lacks.
    const std::map<std::string, std::string> progressText = {
        {"cProdgrp", "Starting on Product Group"},    {"cProduct", "Starting on Product "},
        {"csubgrp", "Starting on Comp Sub Group"},    {"ccGroup", "Starting on Comp Group "},
        {"csubsafe", "Starting on Comp Sub Safe"},    {"ccSafety", "Starting on Comp Safety "},
        {"ccSource", "Starting on Complaint Source"}, {"cFrom", "Starting on Purchase From "},
        {"cExtact", "Starting on External Actions "}, {"cIntact", "Starting on Internal Actions "},
        {"cManufac", "Starting on Manufactures "},
    };
    std::vector<std::string> expectedStarts;
    for (const auto& t : c.tables) expectedStarts.push_back(progressText.at(t));
    EXPECT_EQ(startTexts, expectedStarts);

    // Each copied record carries the target account as typed and this run's stamps; the
    // other account's records stay where they were.
    const auto rows = AllTargetRows(f);
    for (const auto& t : MasterTables()) {
        SCOPED_TRACE(t.name);
        // OTHER's row was in the target before the run, so it has the lowest row id and comes
        // first. For ManufacturersOnly, cManufac then holds three rows and the other ten tables
        // one each. The K9 that OTHER has in the source must not turn up anywhere.
        TextRows expectedRows = {{"OTHER", " ", "01011999", "olduser", "K1", "target's own"}};
        if (std::find(c.tables.begin(), c.tables.end(), t.name) != c.tables.end()) {
            expectedRows.push_back({"ACME-NEW", " ", kToday, "IMPUSER", "K1", "from source"});
            expectedRows.push_back({"ACME-NEW", " ", kToday, "IMPUSER", "K2", "from source"});
        }
        // at() finds every table because the standard target data gives OTHER a row in each of
        // them.
        EXPECT_EQ(rows.at(t.name), expectedRows);
    }
    // The account is set up however few categories are ticked.
    EXPECT_EQ(f.target("SELECT Account, opstatus FROM ccaccnts WHERE Account = 'ACME-NEW'"),
              (TextRows{{"ACME-NEW", " "}}));
    // The work table in the source file has to exist and be empty after the run; the query would
    // fail if the table were missing.
    EXPECT_EQ(f.source("SELECT count(*) FROM AccountTransfer"), (TextRows{{"0"}}));
    ExpectAllClosed(f.state);
}

// Component types stand before component groups here, while the run copies csubgrp and ccGroup
// before csubsafe and ccSafety. The order of ticking must not carry over to the copy.
const std::vector<Control> kAllCategories = {
    Control::chkProducts, Control::chkCOmpType, Control::chkCompGroup, Control::chkManu,
    Control::chkSource,   Control::chkPurchase, Control::chkActions};
// The expected log and progress texts are built in this order, so a new table has to be entered at
// the place where the run copies it.
const std::vector<std::string> kAllTables = {"cProdgrp", "cProduct", "csubgrp",  "ccGroup",
                                             "csubsafe", "ccSafety", "ccSource", "cFrom",
                                             "cExtact",  "cIntact",  "cManufac"};

// The cases without a password and AllEncrypted share one set of expectations, so encryption must
// not change a row or a byte of the log. The function at the end names each test after its case
// instead of numbering it.
INSTANTIATE_TEST_SUITE_P(
    ImportRun, CategorySelection,
    ::testing::Values(SelectionCase{"None", {}, {}, ""},
                      SelectionCase{"All", kAllCategories, kAllTables, ""},
                      SelectionCase{"AllEncrypted", kAllCategories, kAllTables, "s3cret"},
                      SelectionCase{"ManufacturersOnly", {Control::chkManu}, {"cManufac"}, ""},
                      // Ticked in window order, copied in run order.
                      SelectionCase{"ActionsAndProducts",
                                    {Control::chkActions, Control::chkProducts},
                                    {"cProdgrp", "cProduct", "cExtact", "cIntact"},
                                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A table whose copy fails ---

TEST(ImportRun, FailedTableCancelsTheRestOfTheRun) {
    // In the first case K1 and K2 are saved and the third record, K1 again, breaks the unique
    // index. However the copy is made, the two good records must stay and be logged. The other
    // three cases fail before a record is saved, so their lists of saved keys are empty. The last
    // one has no source records either, and must still fail instead of being logged as a table
    // without records.
    const struct {
        const char* name;
        std::string sourceSql;  // csubgrp records of ACME
        std::string targetSql;  // how the target's csubgrp refuses them
        std::vector<std::string> savedKeys;
        std::string description;
    } cases[] = {
        {"a duplicate key refused",
         MasterRowsSql("csubgrp", "ACME", {"K1", "K2", "K1"}),
         "CREATE UNIQUE INDEX csubgrp_unique ON csubgrp (SubGrp);",
         {"K1", "K2"},
         "UNIQUE constraint failed: csubgrp.SubGrp"},
        {"a target column the source lacks",
         MasterRowsSql("csubgrp", "ACME", {"K1", "K2"}),
         "ALTER TABLE csubgrp ADD COLUMN Colour TEXT;",
         {},
         "Item not found in this collection: 'Colour'"},
        {"a record without a key",
         "INSERT INTO csubgrp (Account, Descr) VALUES ('ACME', 'no key');",
         "",
         {},
         "Invalid use of Null"},
        {"no such table in the target, even without source records",
         "",
         "DROP TABLE csubgrp;",
         {},
         "no such table: csubgrp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        // The tables on both sides of csubgrp in the run order hold records. cProdgrp and cProduct
        // come before it and must be copied; ccGroup and cManufac come after it and must stay
        // without rows for the new account.
        f.makeAndOpen(AccountRowSql("ACME", " ") + MasterRowsSql("cProdgrp", "ACME", {"K1"}) +
                          MasterRowsSql("cProduct", "ACME", {"K1"}) + c.sourceSql +
                          MasterRowsSql("ccGroup", "ACME", {"K1"}) +
                          MasterRowsSql("cManufac", "ACME", {"K1"}),
                      c.targetSql);
        // Component types are ticked although ACME has no such records. If the run went on after
        // the failure, "No Records" lines for those tables would appear in the log.
        for (Control box : {Control::chkProducts, Control::chkCompGroup, Control::chkCOmpType,
                            Control::chkManu}) {
            f.controls.tick(box);
        }
        // The test makes no file of this name. The path just has to come back in the detail of the
        // error message.
        f.state.targetBackup = f.targetPath + ".003";

        EXPECT_EQ(f.run(), RunOutcome::CancelledByFailure);

        EXPECT_EQ(f.controls.messages,
                  (std::vector<Message>{
                      kQuestion1, kQuestion2,
                      Critical("Error during MasterFileRecord csubgrp. Import Cancelled")}));
        // Below the message: why, and what became of the data.
        EXPECT_EQ(f.controls.messages[2].detail,
                  "Cause: " + c.description +
                      "\nRecords saved before the failure stay in the target; its backup is " +
                      f.targetPath + ".003.");
        // The message comes first; the last line carries the time it was closed.
        const std::string expected = ExpectedLog()
                                         .start()
                                         .copied("cProdgrp", {"K1"})
                                         .copied("cProduct", {"K1"})
                                         .failed("csubgrp", c.savedKeys, c.description)
                                         .at(kLaterStamp)
                                         .line("Error during MasterFileRecord csubgrp")
                                         .bytes();
        // The keys saved before the failure are logged as copied, then the engine's description
        // follows. The log has no line for any table after csubgrp.
        EXPECT_EQ(f.log(), expected);
        std::vector<std::string> withRows = {"cProdgrp", "cProduct"};
        // csubgrp belongs in the list just when something was saved before the failure. In the
        // case where the table was dropped, TablesWithRowsFor passes over it.
        if (!c.savedKeys.empty()) withRows.push_back("csubgrp");
        EXPECT_EQ(TablesWithRowsFor(f, "ACME-NEW"), withRows);
        // The guard is needed because the last case has no csubgrp to query. Where the index
        // refused the repeated key, exactly K1 and K2 remain.
        if (!c.savedKeys.empty()) {
            EXPECT_EQ(f.target("SELECT SubGrp FROM csubgrp ORDER BY rowid"),
                      (TextRows{{"K1"}, {"K2"}}));
        }
        ExpectAllClosed(f.state);
    }
}

// The target's table is checked before the source's, in update mode as in plain mode and
// whether the copy is made inside the engine or record by record: with both broken, the
// target's fault is the one reported, also when the source has no records to copy.
TEST(ImportRun, ABrokenTargetTableIsReportedBeforeTheSource) {
    // Two source conditions, two modes and two ways of copying make eight runs, all with the same
    // expected cause. In the first condition, reading the source first would give a complaint
    // about the missing Account column instead.
    const struct {
        const char* name;
        std::string sourceSql;
    } cases[] = {
        {"the source's table lacks the account column",
         "DROP TABLE csubgrp; CREATE TABLE csubgrp (SubGrp TEXT);"},
        {"the source has no records", ""},
    };
    for (const auto& c : cases) {
        for (const bool update : {false, true}) {
            for (const bool insideEngine : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (update ? ", update mode" : ", plain mode") +
                             (insideEngine ? ", inside the engine" : ", record by record"));
                ImportFixture f;
                f.makeAndOpen(AccountRowSql("ACME", " ") + c.sourceSql, "DROP TABLE csubgrp;");
                f.state.copyInsideEngine = insideEngine;
                // Set for both ways of copying, so that copyInsideEngine is the one setting in
                // which the two runs differ.
                f.state.copyInsideEngineAlways = true;
                f.controls.tick(Control::chkCompGroup);
                f.controls.tick(Control::chkTargetUpdate, update);
                EXPECT_EQ(f.run(), RunOutcome::CancelledByFailure);
                // An ASSERT, since back() on an empty list is undefined.
                ASSERT_FALSE(f.controls.messages.empty());
                EXPECT_EQ(f.controls.messages.back(),
                          Critical("Error during MasterFileRecord csubgrp. Import Cancelled"));
                // rfind with position 0 tests whether the text starts this way. The newline is
                // part of the comparison, so the cause must end right after the table's name; what
                // follows about the data is left open.
                EXPECT_EQ(
                    f.controls.messages.back().detail.rfind("Cause: no such table: csubgrp\n", 0),
                    0u)
                    << f.controls.messages.back().detail;
                ExpectAllClosed(f.state);
            }
        }
    }
}

// --- Tables without records ---

TEST(ImportRun, TableWithoutSourceRecordsDoesNotStopTheRun) {
    // cFrom does hold a record, but it is OTHER's, so the table has to count as empty for ACME.
    // cIntact holds none at all. Between them cExtact has one, which shows that the run carries on
    // after an empty table.
    ImportFixture f;
    f.makeAndOpen(AccountRowSql("ACME", " ") + MasterRowsSql("cExtact", "ACME", {"K1"}) +
                      MasterRowsSql("cFrom", "OTHER", {"K1"}),
                  "");
    f.controls.tick(Control::chkPurchase);
    f.controls.tick(Control::chkActions);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    const std::string log = f.log();
    // This line is written out in full, with its 12 spaces, as a check that does not depend on the
    // padding done in ExpectedLog::noRecords.
    EXPECT_NE(log.find("MasterFileRecord Function Exit - Table cFrom            + - No Records" +
                       kRunStamp + "\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(log, ExpectedLog()
                       .start()
                       .noRecords("cFrom")
                       .copied("cExtact", {"K1"})
                       .noRecords("cIntact")
                       .at(kLaterStamp)
                       .line("Import Completed")
                       .bytes());
    EXPECT_EQ(TablesWithRowsFor(f, "ACME-NEW"), (std::vector<std::string>{"cExtact"}));
    ExpectAllClosed(f.state);
}

// --- Update mode ---

TEST(ImportRun, CheckForUpdatesWritesOverTheFirstRecordOfTheKey) {
    // The new account holds K1 twice, and K2 exists under OTHER alone. Update mode has to pick the
    // first K1 by row id, leave the second as it was, and treat K2 as not found.
    const std::string targetSql = AccountRowSql("ACME-NEW", " ") +
                                  MasterRowsSql("cManufac", "ACME-NEW", {"K1"}, "old 1") +
                                  MasterRowsSql("cManufac", "ACME-NEW", {"K1"}, "old 2") +
                                  MasterRowsSql("cManufac", "OTHER", {"K1", "K2"}, "other's");
    // In update mode the target ends with five rows, as K1 is written over in place and K2 is
    // added. In plain mode it ends with six, both records being added after the four already
    // there.
    const struct {
        const char* name;
        bool update;
        TextRows rows;
    } cases[] = {
        {"update mode: K1 found, K2 not found",
         true,
         {{"ACME-NEW", " ", kToday, "IMPUSER", "K1", "new 1"},
          {"ACME-NEW", " ", "01011999", "olduser", "K1", "old 2"},
          {"OTHER", " ", "01011999", "olduser", "K1", "other's"},
          {"OTHER", " ", "01011999", "olduser", "K2", "other's"},
          {"ACME-NEW", " ", kToday, "IMPUSER", "K2", "new 2"}}},
        {"plain mode: every record added",
         false,
         {{"ACME-NEW", " ", "01011999", "olduser", "K1", "old 1"},
          {"ACME-NEW", " ", "01011999", "olduser", "K1", "old 2"},
          {"OTHER", " ", "01011999", "olduser", "K1", "other's"},
          {"OTHER", " ", "01011999", "olduser", "K2", "other's"},
          {"ACME-NEW", " ", kToday, "IMPUSER", "K1", "new 1"},
          {"ACME-NEW", " ", kToday, "IMPUSER", "K2", "new 2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.makeAndOpen(AccountRowSql("ACME", " ") +
                          MasterRowsSql("cManufac", "ACME", {"K1"}, "new 1") +
                          MasterRowsSql("cManufac", "ACME", {"K2"}, "new 2"),
                      targetSql);
        f.controls.tick(Control::chkManu);
        f.controls.tick(Control::chkTargetUpdate, c.update);

        EXPECT_EQ(f.run(), RunOutcome::Completed);

        // The rows come by row id, so the record written over must still stand first. A row
        // deleted and added again would move to the end.
        EXPECT_EQ(f.targetRows("cManufac"), c.rows);
        // The log is the same for both cases: it does not tell a record written over from one
        // added.
        EXPECT_EQ(f.log(), ExpectedLog()
                               .start()
                               .copied("cManufac", {"K1", "K2"})
                               .at(kLaterStamp)
                               .line("Import Completed")
                               .bytes());
        ExpectAllClosed(f.state);
    }
}

// Both account names contain an apostrophe and are typed in other letters than the files hold. The
// account Brien is there to catch a name that is cut short at the quote: its K1 must stay
// untouched. The K1 of Brien's is written over, and its Account column takes the spelling typed in
// the window.
TEST(ImportRun, AccountTextsMatchWithoutRegardToCaseAndKeepTheirQuotes) {
    ImportFixture f;
    f.makeAndOpen(AccountRowSql("O'Brien & Co", " ") +
                      MasterRowsSql("cManufac", "O'Brien & Co", {"K1", "K2"}, "from source") +
                      MasterRowsSql("cManufac", "OTHER", {"K3"}),
                  AccountRowSql("Brien's", " ") +
                      MasterRowsSql("cManufac", "Brien's", {"K1"}, "old") +
                      MasterRowsSql("cManufac", "Brien", {"K1"}, "not this account"));
    f.choose("o'BRIEN & co", "BRIEN'S", "IMPUSER");
    f.controls.tick(Control::chkManu);
    f.controls.tick(Control::chkTargetUpdate);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    EXPECT_EQ(f.targetRows("cManufac"),
              (TextRows{{"BRIEN'S", " ", kToday, "IMPUSER", "K1", "from source"},
                        {"Brien", " ", "01011999", "olduser", "K1", "not this account"},
                        {"BRIEN'S", " ", kToday, "IMPUSER", "K2", "from source"}}));
    // The live account was found, so its row is as it was.
    EXPECT_EQ(f.target("SELECT Account, opstatus FROM ccaccnts"), (TextRows{{"Brien's", " "}}));
    EXPECT_EQ(f.log(), ExpectedLog()
                           .start()
                           .copied("cManufac", {"K1", "K2"})
                           .at(kLaterStamp)
                           .line("Import Completed")
                           .bytes());
}

// The source is stored as ÉCOLE and typed as école; the target is stored as École and typed as
// éCOLE. SQLite's built-in NOCASE folds ASCII letters alone and would not match É with é, and
// these files do not even declare it. The matching has to come from the import's own queries or
// database layer.
TEST(ImportRun, AccountTextsMatchWithoutRegardToCaseOnFilesThatDeclareNoCollation) {
    ImportFixture f;
    f.withoutNoCase = true;
    f.makeAndOpen(AccountRowSql("ÉCOLE", " ") + MasterRowsSql("cManufac", "ÉCOLE", {"K1"}) +
                      MasterRowsSql("cManufac", "OTHER", {"K9"}),
                  AccountRowSql("École", " "));
    f.choose("école", "éCOLE", "IMPUSER");
    f.controls.tick(Control::chkManu);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    // The live account was found, so no second one was set up.
    EXPECT_EQ(f.target("SELECT Account, opstatus FROM ccaccnts"), (TextRows{{"École", " "}}));
    // The copied record has the spelling typed in the window, while the account's own row keeps
    // the one it had.
    EXPECT_EQ(f.targetRows("cManufac"),
              (TextRows{{"éCOLE", " ", kToday, "IMPUSER", "K1", "from source"}}));
}

TEST(ImportRun, ColumnsArePairedByName) {
    // A column the source has beyond the target's, Rating here, is simply not copied. The opposite
    // case, a target column missing from the source, fails the table, as the Colour case of the
    // failed-table test shows.
    ImportFixture f;
    // The source's columns in another order, with one the target lacks.
    f.makeAndOpen(AccountRowSql("ACME", " ") +
                      "DROP TABLE cManufac; CREATE TABLE cManufac (Country TEXT, ManuName TEXT,"
                      " Account TEXT, LastUser TEXT, ManuCode TEXT, Rating INTEGER, opstatus TEXT,"
                      " LUseDate TEXT);"
                      "INSERT INTO cManufac VALUES ('NZ', 'Kiwi Co', 'ACME', 'olduser', 'K1', 5,"
                      " 'D', '01011999');",
                  "");
    f.controls.tick(Control::chkManu);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    // Copied by position, 'NZ' would land in Account. The opstatus 'D' comes across unchanged, so
    // a deleted record is copied as deleted, while the date and user are replaced by this run's
    // stamps.
    EXPECT_EQ(f.target("SELECT * FROM cManufac"),
              (TextRows{{"ACME-NEW", "D", kToday, "IMPUSER", "K1", "Kiwi Co", "NZ"}}));
    EXPECT_EQ(f.log(), ExpectedLog()
                           .start()
                           .copied("cManufac", {"K1"})
                           .at(kLaterStamp)
                           .line("Import Completed")
                           .bytes());
}

// --- The target account ---

TEST(ImportRun, TargetAccountIsFoundRevivedOrAdded) {
    const std::string kNineColumns = "SELECT * FROM ccaccnts ORDER BY rowid";
    // A live row wins even when a deleted one of the same name comes first. If all are deleted,
    // the first is revived, and opstatus is the one column that changes: its old dates and user
    // stay. If there is no row, one is added from the source account's. Counting columns from 0,
    // number 5 is Title, so the name goes there although the column is called something else.
    const struct {
        const char* name;
        std::string sourceSql;
        std::string targetSql;
        TextRows accounts;  // the target's ccaccnts after the run
    } cases[] = {
        {"live row found in another letter case, a deleted one beside it",
         AccountRowSql("ACME", " "),
         AccountRowSql("acme-new", "D", "01011990", "Deleted") +
             AccountRowSql("Acme-New", " ", "01011991", "Live"),
         {{"acme-new", "D", "01011990", "02022002", "someone", "Deleted", "1 High St", "0123",
           "40"},
          {"Acme-New", " ", "01011991", "02022002", "someone", "Live", "1 High St", "0123", "40"}}},
        {"first deleted row revived, nothing else of it changed",
         AccountRowSql("ACME", " "),
         AccountRowSql("Acme-New", "D", "01011990", "First") +
             AccountRowSql("ACME-NEW", "D", "01011991", "Second"),
         {{"Acme-New", " ", "01011990", "02022002", "someone", "First", "1 High St", "0123", "40"},
          {"ACME-NEW", "D", "01011991", "02022002", "someone", "Second", "1 High St", "0123",
           "40"}}},
        {"new row from the source account's row, by position from column 5",
         AccountRowSql("acme", " ", "01011980", "Acme Ltd"),
         "DROP TABLE ccaccnts; CREATE TABLE ccaccnts (Account TEXT, opstatus TEXT, CretDate TEXT,"
         " LUseDate TEXT, LastUser TEXT, Title TEXT, Street TEXT, Tel TEXT, Quota INTEGER);",
         {{"ACME-NEW", " ", kToday, kToday, "IMPUSER", "Acme Ltd", "1 High St", "0123", "40"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.makeAndOpen(c.sourceSql, c.targetSql);
        // Stale values are planted to show that each run sets these three afresh, even where the
        // account is found live and no row is written with them.
        f.state.CretDate = f.state.LUseDate = f.state.LastUser = "from an earlier run";

        EXPECT_EQ(f.run(), RunOutcome::Completed);

        EXPECT_EQ(f.target(kNineColumns), c.accounts);
        EXPECT_EQ(f.state.CretDate, kToday);
        EXPECT_EQ(f.state.LUseDate, kToday);
        EXPECT_EQ(f.state.LastUser, "IMPUSER");
        // No category is ticked, so the log holds the account set-up and the closing line and
        // nothing about tables.
        EXPECT_EQ(f.log(), ExpectedLog().start().at(kLaterStamp).line("Import Completed").bytes());
        ExpectAllClosed(f.state);
    }
}

TEST(ImportRun, AccountThatCannotBeSetUpCancelsTheRun) {
    // The three cases break the three steps of the set-up: looking the account up, adding a row
    // and reviving one. The triggers raise their own text, which must reach the operator as the
    // cause. In the last case the account's row is inserted before the trigger is created, and the
    // trigger reacts to updates alone.
    const struct {
        const char* name;
        std::string targetSql;
        std::string cause;
    } cases[] = {
        {"no accounts table to query", "DROP TABLE ccaccnts;", "no such table: ccaccnts"},
        {"the new row refused",
         "CREATE TRIGGER no_new_accounts BEFORE INSERT ON ccaccnts "
         "BEGIN SELECT RAISE(ABORT, 'accounts are closed'); END;",
         "accounts are closed"},
        {"the revived row refused",
         AccountRowSql("ACME-NEW", "D") + "CREATE TRIGGER no_revival BEFORE UPDATE ON ccaccnts "
                                          "BEGIN SELECT RAISE(ABORT, 'accounts are closed'); END;",
         "accounts are closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.makeAndOpen(StandardSourceSql(),
                      MasterRowsSql("cManufac", "ACME-NEW", {"K1"}) + c.targetSql);
        // A recordset left by an earlier run, holding rows, must not count as the account.
        f.state.rsTarget.emplace(f.state.dbTarget->OpenRecordset("select * from cManufac"));
        // The recordset on the source side is left open as well. ExpectAllClosed at the end
        // requires the cancelled run to have closed both.
        f.state.rsSource.emplace(f.state.dbSource->OpenRecordset("select * from ccaccnts"));
        f.controls.tick(Control::chkManu);

        EXPECT_EQ(f.run(), RunOutcome::CancelledByFailure);

        EXPECT_EQ(
            f.controls.messages,
            (std::vector<Message>{kQuestion1, kQuestion2,
                                  Critical("Error setting up new account. Import Cancelled")}));
        EXPECT_EQ(f.controls.messages[2].detail,
                  "Cause: " + c.cause + "\nNo record was copied into the target.");
        // start() cannot be used here, because the "Account Updated" line must be missing. The
        // function's exit line is still written, and the closing error line has the time at which
        // the message was closed.
        EXPECT_EQ(f.log(), ExpectedLog()
                               .line("Audit File Opened")
                               .line("NewAccount Function entered")
                               .line("NewAccount Function Exit")
                               .at(kLaterStamp)
                               .line("Error setting up account")
                               .bytes());
        // The one row is the record put in by the fixture. A larger count would mean that tables
        // were copied without an account.
        EXPECT_EQ(f.target("SELECT count(*) FROM cManufac"), (TextRows{{"1"}}));
        ExpectAllClosed(f.state);
    }
}

// --- The audit log ---

TEST(ImportRun, LogThatCannotBeOpenedCancelsBeforeAnythingIsWritten) {
    // The folder makes opening itself fail. The link to /dev/full can be opened, but the device
    // refuses every write for lack of space, so this case passes only if a failed write is noticed
    // too.
    const struct {
        const char* name;
        // Puts something unwritable in the log's place; false when this system cannot.
        std::function<bool(const std::string& logPath)> block;
    } cases[] = {
        {"a folder in its place", [](const std::string& p) { return fs::create_directory(p); }},
        {"a file that takes no bytes",
         [](const std::string& p) {
             if (!fs::exists("/dev/full")) return false;
             fs::create_symlink("/dev/full", p);
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.makeAndOpen(StandardSourceSql(), StandardTargetSql());
        // A case that this system cannot stage is passed over without failing the test.
        if (!c.block(f.logPath())) continue;
        for (const auto& t : MasterTables()) f.controls.tick(t.box);

        EXPECT_EQ(f.run(), RunOutcome::CancelledByFailure);

        EXPECT_EQ(f.controls.messages,
                  (std::vector<Message>{kQuestion1, kQuestion2,
                                        Critical("unable to Open Audit Box. Import Cancelled")}));
        const std::string& detail = f.controls.messages[2].detail;
        // The system's own reason stands in the middle of the detail and varies, so just the
        // beginning, the log's path and the ending are checked.
        EXPECT_EQ(detail.rfind("Cause: ", 0), 0u) << detail;
        EXPECT_NE(detail.find("the audit log '" + f.logPath() + "'"), std::string::npos) << detail;
        EXPECT_TRUE(detail.ends_with("\nNo record was copied into the target.")) << detail;
        // The account must not be set up either, which means the log has to be opened before the
        // first write to the target.
        EXPECT_TRUE(f.target("SELECT * FROM ccaccnts WHERE Account = 'ACME-NEW'").empty());
        EXPECT_TRUE(TablesWithRowsFor(f, "ACME-NEW").empty());
        // The work table was prepared before the log was opened.
        EXPECT_EQ(f.source("SELECT count(*) FROM AccountTransfer"), (TextRows{{"0"}}));
        EXPECT_FALSE(f.state.nextFile.isOpen());
    }
}

TEST(ImportRun, LineWrittenAtMidnightCarriesTheDateAlone) {
    ImportFixture f;
    f.makeAndOpen(StandardSourceSql(), StandardTargetSql());
    // At exactly 00:00:00 a stamp is the date alone, so the first line reads "Audit File
    // Opened04/03/2025". One second later the time is back, and the closing line ends in
    // "04/03/2025 00:00:01".
    f.clock->time = {2025, 3, 4, 0, 0, 0};
    f.controls.onOkClosed = [&](const std::string&) { f.clock->time = {2025, 3, 4, 0, 0, 1}; };
    f.controls.tick(Control::chkManu);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    EXPECT_EQ(f.log(), ExpectedLog("04/03/2025")
                           .start()
                           .copied("cManufac", {"K1", "K2"})
                           .at("04/03/2025 00:00:01")
                           .line("Import Completed")
                           .bytes());
}

TEST(ImportRun, SecondRunLeavesItsOwnLinesAlone) {
    ImportFixture f;
    f.makeAndOpen(StandardSourceSql(), StandardTargetSql());
    for (const auto& t : MasterTables()) f.controls.tick(t.box);
    ASSERT_EQ(f.run(), RunOutcome::Completed);
    // A row is left in the work table through a separate connection. The second run has to clear
    // it, which the count near the end confirms.
    ExecSql(f.sourcePath, "INSERT INTO AccountTransfer VALUES ('left over');", f.key);
    // Without this the first run's three messages would still be in the list compared at the end.
    f.controls.messages.clear();

    // The ticks last from one run to the next, so all are taken off before the one wanted is set.
    for (const auto& t : MasterTables()) f.controls.tick(t.box, false);
    f.controls.tick(Control::chkManu);
    f.controls.tick(Control::chkTargetUpdate);
    // The second run gets an hour of its own. As the whole log is compared and every expected line
    // has a 15:00 stamp, a line left from the first run would fail the test.
    f.clock->time = {2025, 3, 3, 15, 0, 0};
    f.controls.onOkClosed = [&](const std::string&) { f.clock->time = {2025, 3, 3, 15, 0, 1}; };

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    EXPECT_EQ(f.log(), ExpectedLog("03/03/2025 15:00:00")
                           .start()
                           .copied("cManufac", {"K1", "K2"})
                           .at("03/03/2025 15:00:01")
                           .line("Import Completed")
                           .bytes());
    // The account set up by the first run is used; the records it copied are written over.
    EXPECT_EQ(f.target("SELECT count(*) FROM ccaccnts WHERE Account = 'ACME-NEW'"),
              (TextRows{{"1"}}));
    // Two records, not four: update mode finds the K1 and K2 that the first run copied and writes
    // over them.
    EXPECT_EQ(f.target("SELECT count(*) FROM cManufac WHERE Account = 'ACME-NEW'"),
              (TextRows{{"2"}}));
    EXPECT_EQ(f.source("SELECT count(*) FROM AccountTransfer"), (TextRows{{"0"}}));
    EXPECT_EQ(f.controls.messages,
              (std::vector<Message>{kQuestion1, kQuestion2, Critical("Import Completed")}));
}

// A last line that cannot be written (the disk full by then) still lets the run end.
TEST(ImportRun, LastLineThatCannotBeWrittenEndsTheRunQuietly) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ImportFixture f;
    f.makeAndOpen(StandardSourceSql(), StandardTargetSql());
    f.controls.tick(Control::chkManu);
    // The questions are Yes/No boxes, so this is first called when the "Import Completed" box is
    // closed, with the log still open and its last line yet to be written. An ASSERT or FAIL in
    // here leaves the function, not the test.
    f.controls.onOkClosed = [&](const std::string&) {
        // Point the log's open descriptor at a device that refuses every byte.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            // A descriptor may vanish while the folder is being listed. With an error code the
            // read then gives an empty path instead of throwing, and the loop moves on.
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec) != fs::canonical(f.logPath())) continue;
            const int fd = std::stoi(entry.path().filename().string());
            const int full = ::open("/dev/full", O_WRONLY);
            ASSERT_GE(full, 0);
            // dup2 puts the device behind the number the log already uses, so the run goes on
            // writing to the same descriptor without knowing. The extra descriptor can then be
            // closed.
            ASSERT_GE(::dup2(full, fd), 0);
            ::close(full);
            // Stops at the first match; running on to the end of the loop means that no descriptor
            // led to the log, which is reported as a failure.
            return;
        }
        FAIL() << "the log is not open";
    };

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    // The file on disk keeps all lines up to the swap and lacks the closing one. The earlier lines
    // must therefore have reached the file before the box was closed, not waited in a buffer.
    EXPECT_EQ(f.log(), ExpectedLog().start().copied("cManufac", {"K1", "K2"}).bytes());
    ExpectAllClosed(f.state);
}

// --- The window while a run lasts ---

TEST(ImportRun, ProgressLineIsRedrawnForEveryRecord) {
    ImportFixture f;
    f.makeAndOpen(StandardSourceSql(), StandardTargetSql());
    // Switches to the record-by-record copy, where a redraw is due for every record.
    f.state.copyInsideEngine = false;
    f.controls.tick(Control::chkManu);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    // This list has every text that was set, redrawn or not. The five texts before the first
    // record appear here but not among the redraws compared next.
    EXPECT_EQ(f.controls.progressTexts,
              (std::vector<std::string>{"Opening Audit File", "Checking Account Setup",
                                        "Starting on Manufactures ", "Getting Target Recordset",
                                        "Getting Source Recordset",
                                        "Transfering MasterFile cManufac Record: K1",
                                        "Transfering MasterFile cManufac Record: K2"}));
    EXPECT_EQ(f.controls.shownAtRedraw,
              (std::vector<std::string>{"Transfering MasterFile cManufac Record: K1",
                                        "Transfering MasterFile cManufac Record: K2"}));
    // The counts run 1 of 2, then 2 of 2. The last field is false as plain mode adds records and
    // writes over none.
    EXPECT_EQ(f.controls.progress, (std::vector<RunControls::Progress>{{"cManufac", 1, 2, false},
                                                                       {"cManufac", 2, 2, false}}));
    EXPECT_EQ(f.controls.text(Control::Mess1), "Transfering MasterFile cManufac Record: K2");
}

// Copied inside the engine, a batch of records at a time, the progress line shows the record
// each batch ends at, redrawn once a batch; the counts come for every record.
TEST(ImportRun, ProgressLineShowsTheLastRecordOfEachBatchInsideTheEngine) {
    // copyInsideEngine is left as the state sets it. Both records fit into one batch, so one
    // redraw is expected, showing K2; with batches of one record there would be two.
    ImportFixture f;
    f.makeAndOpen(StandardSourceSql(), StandardTargetSql());
    f.controls.tick(Control::chkManu);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    EXPECT_EQ(f.controls.shownAtRedraw,
              (std::vector<std::string>{"Transfering MasterFile cManufac Record: K2"}));
    // The same list as for the record-by-record copy: batching changes how often the window is
    // redrawn, not what is counted.
    EXPECT_EQ(f.controls.progress, (std::vector<RunControls::Progress>{{"cManufac", 1, 2, false},
                                                                       {"cManufac", 2, 2, false}}));
    EXPECT_EQ(f.controls.text(Control::Mess1), "Transfering MasterFile cManufac Record: K2");
}

}  // namespace
}  // namespace kelvane::test
