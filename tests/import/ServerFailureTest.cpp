// Runs into a server target that fail: a save the target refuses, the connection cut in the
// middle of a run, a login the server refuses or a server that is not there. Saves to a
// server are sent a batch at a time and their answers read when the batch ends, so a refused
// save fails its whole uncommitted batch; in every case the audit log must list exactly the
// records the target holds, and the failure must reach the operator.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "ServerRun.h"
#include "db/DBEngine.h"
#include "db/Error.h"

namespace kelvane::test {
namespace {

const std::string kCancelled = "Error during MasterFileRecord cManufac. Import Cancelled";

// The manufacturers' keys of rows the run stamped, in the order they were added.
std::vector<std::string> StampedKeys(const TextRows& rows) {
    std::vector<std::string> keys;
    for (const auto& row : rows) {
        if (row[0] == "ACME-NEW" && row[3] == "IMPUSER") keys.push_back(row[4]);
    }
    return keys;
}

// The log of a run that failed in cManufac after the records of `kept` were saved: the
// failure's lines (one or two "Error Occured" lines) between the records and the exit.
void ExpectFailedLog(const std::string& log, const std::vector<std::string>& kept,
                     const std::string& description) {
    ExpectedLog head;
    head.start().line("MasterFileRecord Function entered for Table cManufac");
    for (const auto& k : kept) head.line("cManufac: " + k + " Transfered");
    const std::string tail = ExpectedLog()
                                 .line("MasterFileRecord Function Complete and Exit")
                                 .at(kLaterStamp)
                                 .line("Error during MasterFileRecord cManufac")
                                 .bytes();
    ASSERT_GE(log.size(), head.bytes().size() + tail.size()) << log;
    EXPECT_EQ(log.substr(0, head.bytes().size()), head.bytes());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    const std::string middle =
        log.substr(head.bytes().size(), log.size() - head.bytes().size() - tail.size());
    const std::string first = "Error Occured: ";
    EXPECT_EQ(middle.substr(0, first.size() + description.size()), first + description) << log;
    // Nothing but failure lines in between.
    for (std::size_t at = 0; at < middle.size();) {
        EXPECT_EQ(middle.compare(at, first.size(), first), 0) << middle.substr(at);
        const std::size_t end = middle.find("\r\n\r\n", at);
        ASSERT_NE(end, std::string::npos);
        at = end + 4;
    }
}

// --- A save the target refuses ---

struct RefusedSave {
    const char* name;
    bool update;
    std::string targetSql;  // in the target file before it is copied onto the server
    std::string serverSql;  // then on the server copy: the rule that refuses a save
    std::vector<std::pair<std::string, std::string>> source;
    long batchRecords;
    std::vector<std::string> kept;  // the records the target holds afterwards
    std::string description;        // how the failure's line begins, after "Error Occured: "
};
void PrintTo(const RefusedSave& c, std::ostream* os) { *os << c.name; }

class ServerRefusedSave : public ServerImportTest,
                          public ::testing::WithParamInterface<RefusedSave> {};

TEST_P(ServerRefusedSave, LogListsExactlyTheRecordsTheTargetHolds) {
    const RefusedSave& c = GetParam();
    ImportFixture f;
    const RunEnds ends =
        makeEnds(f, ManufacturersSql("ACME", c.source),
                 AccountRowSql("ACME-NEW", " ") + c.targetSql, Place::File, Place::Server);
    SqlIn(ends.target, c.serverSql);
    const TextRows before = targetRows(f, ends, "cManufac");
    openEnds(f, ends);
    f.state.saveBatchRecords = c.batchRecords;
    f.state.saveBatchTime = std::chrono::hours(1);
    f.controls.tick(Control::chkManu);
    f.controls.tick(Control::chkTargetUpdate, c.update);

    EXPECT_EQ(f.run(), RunOutcome::CancelledByFailure);

    const std::string log = f.log();
    EXPECT_EQ(TransferedKeys(log, "cManufac"), c.kept) << log;
    const TextRows after = targetRows(f, ends, "cManufac");
    EXPECT_EQ(StampedKeys(after), c.kept);
    // The counts shown are of the records the target kept, not of every save tried.
    EXPECT_EQ(f.controls.progress.size(), c.kept.size());
    // The rows the run did not write are as they were.
    TextRows untouched;
    for (const auto& row : after) {
        if (row[3] != "IMPUSER") untouched.push_back(row);
    }
    EXPECT_EQ(untouched, before);
    ExpectFailedLog(log, c.kept, c.description);
    ASSERT_FALSE(f.controls.messages.empty());
    EXPECT_EQ(f.controls.messages.back(), Critical(kCancelled));
    EXPECT_NE(f.controls.messages.back().detail.find("Cause: " + c.description), std::string::npos)
        << f.controls.messages.back().detail;
}

const std::vector<std::pair<std::string, std::string>> kDuplicate = {
    {"K1", "one"}, {"K2", "two"}, {"K3", "three"}, {"K2", "again"}, {"K5", "five"}};
const std::vector<std::pair<std::string, std::string>> kFive = {
    {"K1", "one"}, {"K2", "two"}, {"K3", "three"}, {"K4", "bad"}, {"K5", "five"}};
// Records K0001, K0002, ... with the one at `duplicateAt` (from 1) of key K0001 again; and
// the first keys of that run.
std::vector<std::pair<std::string, std::string>> Numbered(int count, int duplicateAt) {
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 1; i <= count; ++i) {
        std::string n = std::to_string(i == duplicateAt ? 1 : i);
        n.insert(0, 4 - n.size(), '0');
        records.push_back({"K" + n, "name"});
    }
    return records;
}
std::vector<std::string> FirstKeys(int count) {
    std::vector<std::string> keys;
    for (const auto& record : Numbered(count, 0)) keys.push_back(record.first);
    return keys;
}

const std::string kUnique = "CREATE UNIQUE INDEX manu_unique ON \"cManufac\" (\"ManuCode\")";
// A trigger that drops, or refuses, a record named "bad".
std::string BadTrigger(const std::string& action) {
    return "CREATE FUNCTION no_bad() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
           "IF NEW.\"ManuName\" = 'bad' THEN " +
           action +
           "; END IF; RETURN NEW; END $$; "
           "CREATE TRIGGER no_bad BEFORE INSERT OR UPDATE ON \"cManufac\" "
           "FOR EACH ROW EXECUTE FUNCTION no_bad()";
}
const std::string kNoBad =
    "ALTER TABLE \"cManufac\" ADD CONSTRAINT no_bad CHECK (\"ManuName\" <> 'bad')";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerRefusedSave,
    ::testing::Values(
        RefusedSave{"DuplicateKeyInALaterBatch",
                    false,
                    "",
                    kUnique,
                    kDuplicate,
                    2,
                    {"K1", "K2"},
                    "duplicate key value violates unique constraint \"manu_unique\""},
        RefusedSave{"DuplicateKeyInTheOnlyBatch",
                    false,
                    "",
                    kUnique,
                    kDuplicate,
                    1000,
                    {},
                    "duplicate key value violates unique constraint \"manu_unique\""},
        RefusedSave{"DuplicateKeyEachRecordOnItsOwn",
                    false,
                    "",
                    kUnique,
                    kDuplicate,
                    1,
                    {"K1", "K2", "K3"},
                    "duplicate key value violates unique constraint \"manu_unique\""},
        // Answers are read every thousand saves as well: a failure among them surfaces in
        // the middle of the batch.
        RefusedSave{"DuplicateAnsweredWithTheFirstThousand",
                    false,
                    "",
                    kUnique,
                    Numbered(1500, 500),
                    2000,
                    {},
                    "duplicate key value violates unique constraint \"manu_unique\""},
        RefusedSave{"DuplicateAfterTheFirstThousandAnswers",
                    false,
                    "",
                    kUnique,
                    Numbered(1500, 1200),
                    2000,
                    {},
                    "duplicate key value violates unique constraint \"manu_unique\""},
        RefusedSave{"DuplicateInTheSecondOfLargeBatches", false, "", kUnique, Numbered(1500, 1200),
                    700, FirstKeys(700),
                    "duplicate key value violates unique constraint \"manu_unique\""},
        // Letter case does not make another key on a column of the server's case-blind text.
        RefusedSave{"DuplicateKeyInOtherLetters",
                    false,
                    "",
                    kUnique,
                    {{"K1", "one"}, {"K2", "two"}, {"K3", "three"}, {"k2", "again"}},
                    2,
                    {"K1", "K2"},
                    "duplicate key value violates unique constraint \"manu_unique\""},
        RefusedSave{"NotNullColumn",
                    false,
                    "",
                    "ALTER TABLE \"cManufac\" ALTER COLUMN \"ManuName\" SET NOT NULL",
                    {{"K1", "one"}, {"K2", "two"}, {"K3", "three"}, {"K4", "<null>"}},
                    2,
                    {"K1", "K2"},
                    "null value in column \"ManuName\""},
        RefusedSave{"RuleOfTheTarget",
                    false,
                    "",
                    BadTrigger("RAISE EXCEPTION 'bad manufacturer'"),
                    kFive,
                    2,
                    {"K1", "K2"},
                    "bad manufacturer"},
        // A record the server's trigger drops was not saved, although the server took it (the
        // batch's two adds went as one statement).
        RefusedSave{"TriggerThatDropsTheRecord",
                    false,
                    "",
                    BadTrigger("RETURN NULL"),
                    kFive,
                    2,
                    {"K1", "K2"},
                    "Of 2 records saved together the table changed 1"},
        RefusedSave{"TriggerThatDropsAnEditInUpdateMode",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K4"}, "old"),
                    BadTrigger("RETURN NULL"),
                    kFive,
                    2,
                    {"K1", "K2"},
                    "The record was not saved: the table changed no row"},
        // In update mode each added record's key is read back at once, so a refused add
        // fails there, in the middle of its batch; a refused edit at the batch's end.
        RefusedSave{"AddRefusedInUpdateMode",
                    true,
                    "",
                    kNoBad,
                    {{"K1", "one"}, {"K2", "two"}, {"K3", "bad"}, {"K4", "four"}},
                    2,
                    {"K1", "K2"},
                    "new row for relation \"cManufac\" violates check constraint"},
        RefusedSave{"EditRefusedInUpdateMode",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K4"}, "old"),
                    kNoBad,
                    kFive,
                    2,
                    {"K1", "K2"},
                    "new row for relation \"cManufac\" violates check constraint"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The connection cut in the middle of a run ---

enum class End { Source, Target };

struct CutConnection {
    const char* name;
    Place source;
    bool update;     // Check For Updates
    End cut;         // whose session the server ends
    int records;     // in the source
    long cutAt;      // after this many records
    long leastKept;  // records the target holds afterwards: at least,
    long mostKept;   // and at most (source rows read ahead are still copied)
};
void PrintTo(const CutConnection& c, std::ostream* os) { *os << c.name; }

class ServerConnectionCut : public ServerImportTest,
                            public ::testing::WithParamInterface<CutConnection> {};

// The server ends the run's session (as when it is shut down or its process killed) after a
// chosen record, with batches of ten: the records of the batches committed before stay and
// are logged, none of the batch under way is saved, and the run is cancelled with the cause.
TEST_P(ServerConnectionCut, LeavesOnlyWholeBatchesAndLogsExactlyThem) {
    const CutConnection& c = GetParam();
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 1; i <= c.records; ++i) {
        std::string n = std::to_string(i);
        n.insert(0, 4 - n.size(), '0');
        records.push_back({"K" + n, "name " + n});
    }
    ImportFixture f;
    const RunEnds ends = makeEnds(f, ManufacturersSql("ACME", records),
                                  AccountRowSql("ACME-NEW", " "), c.source, Place::Server);
    openEnds(f, ends);
    f.state.saveBatchRecords = 10;
    f.state.saveBatchTime = std::chrono::hours(1);
    f.controls.tick(Control::chkManu);
    f.controls.tick(Control::chkTargetUpdate, c.update);
    const std::string& cutEnd = c.cut == End::Source ? ends.source : ends.target;
    f.controls.onRedraw = [&](long redraws) {
        if (redraws != c.cutAt + 1) return;
        const TextRows ended =
            serverRows(cutEnd,
                       "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                       "WHERE datname = current_database() AND application_name = 'kelvane'");
        ASSERT_EQ(ended, (TextRows{{"t"}}));
    };

    EXPECT_EQ(f.run(), RunOutcome::CancelledByFailure);

    // The records the target holds are the first ones of the source, and the log lists
    // exactly them.
    const std::vector<std::string> kept = StampedKeys(targetRows(f, ends, "cManufac"));
    EXPECT_GE(static_cast<long>(kept.size()), c.leastKept);
    EXPECT_LE(static_cast<long>(kept.size()), c.mostKept);
    for (std::size_t i = 0; i < kept.size() && i < records.size(); ++i)
        EXPECT_EQ(kept[i], records[i].first);
    const std::string cause = f.state.failureCause;
    EXPECT_EQ(cause.rfind("The connection to ", 0), 0u) << cause;
    EXPECT_NE(cause.find("was lost"), std::string::npos) << cause;
    EXPECT_EQ(cause.find(password()), std::string::npos);
    ExpectFailedLog(f.log(), kept, cause);
    ASSERT_FALSE(f.controls.messages.empty());
    EXPECT_EQ(f.controls.messages.back(), Critical(kCancelled));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerConnectionCut,
    ::testing::Values(
        CutConnection{"TargetInTheFirstBatch", Place::File, false, End::Target, 30, 5, 0, 0},
        CutConnection{"TargetRightAfterABatch", Place::File, false, End::Target, 30, 20, 20, 20},
        CutConnection{"TargetInTheThirdBatch", Place::File, false, End::Target, 30, 25, 20, 20},
        CutConnection{"TargetOfAServerSource", Place::Server, false, End::Target, 30, 15, 10, 10},
        // Each added record's key is read back at once in update mode: the cut is found
        // in the middle of the batch.
        CutConnection{"TargetInUpdateMode", Place::File, true, End::Target, 30, 25, 20, 20},
        // The source lost: what was saved before the failure is committed, and so are the
        // source's rows read before the cut; the source is longer than any read ahead.
        CutConnection{"Source", Place::Server, false, End::Source, 1500, 15, 15, 1499}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A login the server refuses, a server that is not there ---

enum class Login { WrongPassword, NoServerInTheFolder, NoServerOnThePort, NoServerAtTheAddress };

struct LoginFailure {
    const char* name;
    Login login;
    std::string why;  // what the message says after "Cannot open database '...' on server ..."
};
void PrintTo(const LoginFailure& c, std::ostream* os) { *os << c.name; }

class ServerLoginFailure : public ServerImportTest,
                           public ::testing::WithParamInterface<LoginFailure> {};

// The opening of a server end fails with a message that names the database and the fault,
// never a password, and leaves the server database as it was.
TEST_P(ServerLoginFailure, IsAClearMessageAndWritesNothing) {
    const LoginFailure& c = GetParam();
    ImportFixture f;
    const RunEnds ends =
        makeEnds(f, StandardSourceSql(), StandardTargetSql(), Place::File, Place::Server);
    const TextRows tablesBefore = serverRows(ends.target,
                                             "SELECT relname FROM pg_class WHERE relkind = 'r' AND "
                                             "relnamespace = 'public'::regnamespace ORDER BY 1");
    const TempDir empty;
    std::string name = ends.target;
    std::string given = password();
    const std::string database = name.substr(name.rfind("dbname=") + 7);
    switch (c.login) {
        case Login::WrongPassword:
            given = "wrong-" + password();
            break;
        case Login::NoServerInTheFolder:
            name += " host=" + empty.path().string();
            break;
        case Login::NoServerOnThePort:
            name += " port=1";
            break;
        case Login::NoServerAtTheAddress:
            name = "postgresql://kelvane_test@127.0.0.1:1/" + database;
            break;
    }
    std::string message;
    try {
        db::DBEngine engine;
        engine.OpenDatabase(name, false, false, ";PWD=" + given);
        FAIL() << "opened " << name;
    } catch (const db::Error& e) {
        message = e.what();
    }

    EXPECT_EQ(message.rfind("Cannot open database '" + database + "' on server ", 0), 0u)
        << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    EXPECT_EQ(message.find(password()), std::string::npos) << message;
    EXPECT_EQ(message.find(given), std::string::npos) << message;
    EXPECT_EQ(serverRows(ends.target,
                         "SELECT relname FROM pg_class WHERE relkind = 'r' AND "
                         "relnamespace = 'public'::regnamespace ORDER BY 1"),
              tablesBefore);
    EXPECT_TRUE(serverRows(ends.target, "SELECT 1 FROM \"ccaccnts\" WHERE \"Account\" = 'ACME-NEW'")
                    .empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerLoginFailure,
    ::testing::Values(LoginFailure{"WrongPassword", Login::WrongPassword,
                                   ": wrong database password for user 'kelvane_test'"},
                      LoginFailure{"NoServerInTheSocketFolder", Login::NoServerInTheFolder,
                                   ": the server cannot be reached"},
                      LoginFailure{"NoServerOnThePort", Login::NoServerOnThePort,
                                   ": the server cannot be reached"},
                      LoginFailure{"NoServerAtTheAddress", Login::NoServerAtTheAddress,
                                   ": the server cannot be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The server gone between the opening and the run ---

struct GoneBeforeTheRun {
    const char* name;
    Place source;
    Place target;
    End cut;
    RunOutcome outcome;
    std::string message;  // how the operator's message begins
};
void PrintTo(const GoneBeforeTheRun& c, std::ostream* os) { *os << c.name; }

class ServerGoneBeforeTheRun : public ServerImportTest,
                               public ::testing::WithParamInterface<GoneBeforeTheRun> {};

// The session of a server end ended after the databases were opened: the run stops with the
// cause before it writes a record, an account or a line of the log.
TEST_P(ServerGoneBeforeTheRun, StopsBeforeWritingAnything) {
    const GoneBeforeTheRun& c = GetParam();
    ImportFixture f;
    const RunEnds ends = makeEnds(f, StandardSourceSql(), StandardTargetSql(), c.source, c.target);
    openEnds(f, ends);
    const TextRows rowsBefore = targetRows(f, ends, "cManufac");
    const TextRows accountsBefore = targetAccounts(f, ends);
    EXPECT_EQ(serverRows(c.cut == End::Source ? ends.source : ends.target,
                         "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                         "WHERE datname = current_database() AND application_name = 'kelvane'"),
              (TextRows{{"t"}}));
    for (const auto& t : MasterTables()) f.controls.tick(t.box);

    EXPECT_EQ(f.run(), c.outcome);

    ASSERT_FALSE(f.controls.messages.empty());
    const Message& told = f.controls.messages.back();
    EXPECT_EQ(told.text.rfind(c.message, 0), 0u) << told.text;
    EXPECT_NE(told.text.find("was lost"), std::string::npos) << told.text;
    EXPECT_EQ(told.text.find(password()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.logPath()));
    EXPECT_EQ(targetRows(f, ends, "cManufac"), rowsBefore);
    EXPECT_EQ(targetAccounts(f, ends), accountsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerGoneBeforeTheRun,
    ::testing::Values(
        GoneBeforeTheRun{"Target", Place::File, Place::Server, End::Target,
                         RunOutcome::CancelledByFailure,
                         "Cannot prepare the databases for the import: cannot let column Tagger "
                         "of table cSetSea2 in the target database accept empty texts (The "
                         "connection to database '"},
        GoneBeforeTheRun{"Source", Place::Server, Place::File, End::Source, RunOutcome::Refused,
                         "Cannot look up the account to import from in the source database: The "
                         "connection to database '"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::test
