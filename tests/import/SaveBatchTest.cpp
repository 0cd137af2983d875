// The table copy saves its records in batches, each one commit: what the target holds and
// what the audit log reports must be what a run that commits every record on its own leaves,
// when a save is refused in the middle of a batch and when the program is killed there. The
// log is written ahead of each commit: when it cannot take a batch's lines the batch is
// rolled back, and when the commit fails its lines are taken out again.
// Update mode finds keys without regard to letter case on files that do not declare it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ImportFixture.h"

namespace kelvane::test {
namespace {

// The source account's manufacturers, one per key, in this order; a key "<null>" is a record
// without one, a name "bad" the one the target's rules refuse.
std::string SourceSql(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string sql = AccountRowSql("ACME", " ");
    for (const auto& [key, name] : records) {
        sql +=
            "INSERT INTO cManufac (Account, opstatus, LUseDate, LastUser, ManuCode, ManuName)"
            " VALUES ('ACME', ' ', '01011999', 'olduser', " +
            (key == "<null>" ? std::string("NULL") : SqlLiteral(key)) + ", " + SqlLiteral(name) +
            ");\n";
    }
    return sql;
}

std::vector<std::string> TransferedKeys(const std::string& log) {
    std::vector<std::string> keys;
    const std::string head = "cManufac: ", tail = " Transfered";
    for (auto at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const auto end = log.find(tail, at);
        if (end == std::string::npos || log.find("\r\n", at) < end) continue;
        keys.push_back(log.substr(at + head.size(), end - at - head.size()));
    }
    return keys;
}

struct Outcome {
    RunOutcome result;
    TextRows rows;
    std::string log;
};

struct RefusedSave {
    const char* name;
    bool update;
    std::string targetSql;
    std::vector<std::pair<std::string, std::string>> source;
    std::vector<std::string> transfered;  // the keys logged before the failure
    std::string description;              // of the failure, as logged
};

Outcome CopyManufacturers(const RefusedSave& c, long batchRecords, bool insideEngine = false) {
    ImportFixture f;
    f.makeAndOpen(SourceSql(c.source), AccountRowSql("ACME-NEW", " ") + c.targetSql);
    f.state.copyInsideEngine = insideEngine;
    f.state.saveBatchRecords = batchRecords;
    f.state.engineBatchRecords = batchRecords;
    f.state.saveBatchTime = std::chrono::hours(1);
    f.controls.tick(Control::chkManu);
    f.controls.tick(Control::chkTargetUpdate, c.update);
    const RunOutcome result = f.run();
    f.state.dbTarget->Close();
    return {result, f.targetRows("cManufac"), f.log()};
}

class RefusedSaveInABatch : public ::testing::TestWithParam<RefusedSave> {};

TEST_P(RefusedSaveInABatch, EndsTheTableAsARecordByRecordRunDoes) {
    const RefusedSave& c = GetParam();
    const Outcome one = CopyManufacturers(c, 1);
    // Batches of records saved one by one, and copied inside the engine with the refused
    // record in the middle of a batch, at a batch's start, and in the only one.
    struct Way {
        const char* name;
        long batchRecords;
        bool insideEngine;
    };
    for (const Way& way : {Way{"record by record in batches", 1000, false},
                           Way{"inside the engine, one batch", 1000, true},
                           Way{"inside the engine, batches of two", 2, true},
                           Way{"inside the engine, batches of three", 3, true}}) {
        SCOPED_TRACE(way.name);
        const Outcome batched = CopyManufacturers(c, way.batchRecords, way.insideEngine);

        EXPECT_EQ(batched.result, RunOutcome::CancelledByFailure);
        EXPECT_EQ(batched.rows, one.rows);
        EXPECT_EQ(batched.log, one.log);
        EXPECT_EQ(TransferedKeys(batched.log), c.transfered);
        EXPECT_NE(batched.log.find("Error Occured: " + c.description), std::string::npos)
            << batched.log;
        // The target holds the records logged before the failure, and no other of the account.
        long accountRows = 0;
        for (const auto& row : batched.rows) accountRows += row[0] == "ACME-NEW";
        EXPECT_EQ(accountRows, static_cast<long>(c.transfered.size()) + (c.update ? 1 : 0));
    }
}

const std::vector<std::pair<std::string, std::string>> kFive = {
    {"K1", "one"}, {"K2", "two"}, {"K3", "three"}, {"K4", "bad"}, {"K5", "five"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSaveInABatch,
    ::testing::Values(
        RefusedSave{"DuplicateInPlainMode",
                    false,
                    "CREATE UNIQUE INDEX manu_unique ON cManufac (ManuCode);",
                    {{"K1", "one"}, {"K2", "two"}, {"K3", "three"}, {"K2", "again"}, {"K5", "x"}},
                    {"K1", "K2", "K3"},
                    "UNIQUE constraint failed: cManufac.ManuCode"},
        RefusedSave{"RecordWithoutKey",
                    false,
                    "",
                    {{"K1", "one"}, {"K2", "two"}, {"<null>", "none"}, {"K4", "x"}},
                    {"K1", "K2"},
                    "Invalid use of Null"},
        RefusedSave{"CheckConstraint",
                    false,
                    "DROP TABLE cManufac; CREATE TABLE cManufac (Account TEXT, opstatus TEXT,"
                    " LUseDate TEXT, LastUser TEXT, ManuCode TEXT,"
                    " ManuName TEXT NOT NULL CHECK (ManuName <> 'bad'), Country TEXT);",
                    kFive,
                    {"K1", "K2", "K3"},
                    "CHECK constraint failed"},
        RefusedSave{"RuleOfTheTarget",
                    false,
                    "CREATE TRIGGER no_bad BEFORE INSERT ON cManufac WHEN NEW.ManuName = 'bad'"
                    " BEGIN SELECT RAISE(ABORT, 'bad manufacturer'); END;",
                    kFive,
                    {"K1", "K2", "K3"},
                    "bad manufacturer"},
        RefusedSave{"TriggerThatDropsTheRecord",
                    false,
                    "CREATE TRIGGER drop_bad BEFORE INSERT ON cManufac WHEN NEW.ManuName = 'bad'"
                    " BEGIN SELECT RAISE(IGNORE); END;",
                    kFive,
                    {"K1", "K2", "K3"},
                    "The record was not saved: the table changed no row"},
        RefusedSave{"EditRefusedInUpdateMode",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K4"}, "old") +
                        "CREATE TRIGGER no_bad BEFORE UPDATE ON cManufac WHEN NEW.ManuName = "
                        "'bad' BEGIN SELECT RAISE(ABORT, 'bad manufacturer'); END;",
                    kFive,
                    {"K1", "K2", "K3"},
                    "bad manufacturer"},
        RefusedSave{"EditDroppedInUpdateMode",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K4"}, "old") +
                        "CREATE TRIGGER keep_old BEFORE UPDATE ON cManufac WHEN NEW.ManuName = "
                        "'bad' BEGIN SELECT RAISE(IGNORE); END;",
                    kFive,
                    {"K1", "K2", "K3"},
                    "The record was not saved: the table changed no row"},
        // A rule on updates of the key: a record that leaves the key as it stands saves it
        // all the same, so the rule refuses it.
        RefusedSave{"EditOfTheKeyRefusedInUpdateMode",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K4"}, "old") +
                        "CREATE TRIGGER keep_key BEFORE UPDATE OF ManuCode ON cManufac"
                        " BEGIN SELECT RAISE(ABORT, 'the key stays'); END;",
                    kFive,
                    {"K1", "K2", "K3"},
                    "the key stays"},
        RefusedSave{"AddRefusedInUpdateMode",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K9"}, "bad") +
                        "CREATE UNIQUE INDEX manu_name ON cManufac (ManuName);",
                    kFive,
                    {"K1", "K2", "K3"},
                    "UNIQUE constraint failed: cManufac.ManuName"},
        RefusedSave{"AddDroppedInUpdateMode",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K9"}, "old") +
                        "CREATE TRIGGER drop_bad BEFORE INSERT ON cManufac WHEN NEW.ManuName = "
                        "'bad' BEGIN SELECT RAISE(IGNORE); END;",
                    kFive,
                    {"K1", "K2", "K3"},
                    "The record was not saved: the table changed no row"},
        RefusedSave{"RecordWithoutKeyInUpdateMode",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K9"}, "old"),
                    {{"K1", "one"}, {"K2", "two"}, {"<null>", "none"}, {"K4", "x"}},
                    {"K1", "K2"},
                    "Invalid use of Null"},
        // The refused edit is of a row the run added, in an earlier batch or the same one.
        RefusedSave{"EditOfAKeyTheRunAddedRefused",
                    true,
                    MasterRowsSql("cManufac", "ACME-NEW", {"K9"}, "old") +
                        "CREATE TRIGGER no_bad BEFORE UPDATE ON cManufac WHEN NEW.ManuName = "
                        "'bad' BEGIN SELECT RAISE(ABORT, 'bad manufacturer'); END;",
                    {{"K1", "one"}, {"K2", "two"}, {"K3", "three"}, {"k1", "bad"}, {"K5", "x"}},
                    {"K1", "K2", "K3"},
                    "bad manufacturer"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run killed (SIGKILL) in the middle of a batch: the target holds exactly the records of the
// batches committed before, and the log reports exactly those.
TEST(SaveBatch, KillInTheMiddleOfABatchLeavesWhatTheLogReports) {
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 0; i < 300; ++i) records.push_back({"K" + std::to_string(i), "name"});
    const struct {
        const char* name;
        long killAt;  // the record after which the program dies
        long kept;
    } cases[] = {
        {"in the first batch", 40, 0},
        {"right after a batch", 100, 100},
        {"in the third batch", 250, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.makeDatabases(SourceSql(records), AccountRowSql("ACME-NEW", " "));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            f.open();
            f.state.copyInsideEngine = false;
            f.state.saveBatchRecords = 100;
            f.state.saveBatchTime = std::chrono::hours(1);
            f.controls.tick(Control::chkManu);
            f.controls.onRedraw = [&](long redraws) {
                if (redraws == c.killAt + 1) raise(SIGKILL);
            };
            f.run();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        std::vector<std::string> keys;
        for (long i = 0; i < c.kept; ++i) keys.push_back("K" + std::to_string(i));
        EXPECT_EQ(TransferedKeys(f.log()), keys);
        TextRows rows;
        for (const auto& row :
             f.target("SELECT ManuCode FROM cManufac WHERE Account = 'ACME-NEW' ORDER BY rowid"))
            rows.push_back(row);
        ASSERT_EQ(rows.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(rows[i][0], keys[i]);
        EXPECT_EQ(f.target("PRAGMA integrity_check"), (TextRows{{"ok"}}));
    }
}

// While it lives, no file of this process may grow past `limit` bytes (a write beyond it fails
// with EFBIG instead of raising SIGXFSZ): a disk that fills, for the files written after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &before_);
        oldAction_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lower = before_;
        lower.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, oldAction_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    sighandler_t oldAction_;
};

struct FullDisk {
    const char* name;
    bool insideEngine;  // the plain copy made inside the engine, or record by record
    long batchRecords;
    long redrawAt;      // the disk fills at this redraw: record by record, that of the record
                        // after those saved; inside the engine, that after each batch
    long room;          // bytes the audit log may still grow by from then on
    long kept;          // records the target holds after the run
    const char* cause;  // part of the cause the operator is shown
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }

class DiskFullDuringACopy : public ::testing::TestWithParam<FullDisk> {};

// The disk fills while a batch is under way. A batch whose lines the log cannot take is rolled
// back, and the log keeps no part of them; a batch whose lines were written but whose commit
// fails has them cut out again. Either way the target holds the batches before, the log lists
// exactly them and ends with a whole line, and the operator is told why.
TEST_P(DiskFullDuringACopy, LeavesTheBatchesBeforeAndALogListingExactlyThem) {
    const FullDisk& c = GetParam();
    std::vector<std::pair<std::string, std::string>> records;
    // Long names make the target's pages outgrow the log's lines, so that a limit with room
    // for a batch's lines has none left for its commit.
    for (int i = 0; i < 2500; ++i)
        records.push_back({"K" + std::to_string(i), std::string(300, 'n')});
    ImportFixture f;
    f.makeAndOpen(SourceSql(records), AccountRowSql("ACME-NEW", " "));
    f.state.copyInsideEngine = c.insideEngine;
    f.state.saveBatchRecords = c.batchRecords;
    f.state.engineBatchRecords = c.batchRecords;
    f.state.saveBatchTime = std::chrono::hours(1);
    f.controls.tick(Control::chkManu);
    std::optional<FileSizeLimit> limit;
    f.controls.onRedraw = [&](long redraws) {
        if (redraws != c.redrawAt) return;
        const auto logSize = std::filesystem::file_size(f.logPath());
        limit.emplace(logSize + c.room);
        // The target's write-ahead file is already past the limit: its next frames fail.
        if (c.kept > 0 && c.room > 0) {
            EXPECT_GT(std::filesystem::file_size(f.targetPath + "-wal"), logSize + c.room);
        }
    };

    const RunOutcome result = f.run();
    limit.reset();

    EXPECT_EQ(result, RunOutcome::CancelledByFailure);
    const std::string log = f.log();
    std::vector<std::string> keys;
    for (long i = 0; i < c.kept; ++i) keys.push_back("K" + std::to_string(i));
    EXPECT_EQ(TransferedKeys(log), keys);
    EXPECT_EQ(f.target("SELECT ManuCode FROM cManufac WHERE Account = 'ACME-NEW' ORDER BY rowid"),
              [&] {
                  TextRows rows;
                  for (const auto& k : keys) rows.push_back({k});
                  return rows;
              }());
    EXPECT_EQ(f.target("PRAGMA integrity_check"), (TextRows{{"ok"}}));
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
    EXPECT_NE(f.state.failureCause.find(c.cause), std::string::npos) << f.state.failureCause;
    ASSERT_FALSE(f.controls.messages.empty());
    EXPECT_NE(f.controls.messages.back().detail.find(c.cause), std::string::npos);
    // The counts reported are of the records the target kept.
    EXPECT_EQ(static_cast<long>(f.controls.progress.size()), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFullDuringACopy,
    ::testing::Values(
        FullDisk{"LogFullInTheFirstBatch", false, 100, 51, 0, 0, "its disk is full"},
        FullDisk{"PartOfALaterBatchsLinesFit", false, 100, 151, 1000, 100, "its disk is full"},
        // The engine's own text for a write it could not make.
        FullDisk{"CommitFailsAfterTheLines", false, 1000, 1501, 64 << 10, 1000, "disk I/O error"},
        FullDisk{"InsideTheEngineLogFull", true, 100, 1, 0, 100, "its disk is full"},
        FullDisk{"InsideTheEnginePartOfTheLinesFit", true, 100, 2, 1000, 200, "its disk is full"},
        FullDisk{"InsideTheEngineCommitFails", true, 1000, 1, 64 << 10, 1000, "disk I/O error"}),
    [](const auto& info) { return std::string(info.param.name); });

// On files that declare no collation, update mode finds the target record whose key equals
// the source key without regard to case, for every letter; the first of several is changed,
// and a key the run added a moment ago is found like any other.
TEST(SaveBatch, UpdateModeFindsKeysWithoutRegardToCaseOnAnyFile) {
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "key column indexed" : "no index on the key");
        ImportFixture f;
        f.withoutNoCase = true;
        f.makeAndOpen(SourceSql({{"k1", "new k1"},
                                 {"élan", "new élan"},
                                 {"NEW", "first new"},
                                 {"new", "second new"},
                                 {"K2", "new k2"}}),
                      AccountRowSql("ACME-NEW", " ") +
                          MasterRowsSql("cManufac", "ACME-NEW", {"K1"}, "old K1") +
                          MasterRowsSql("cManufac", "ACME-NEW", {"k1"}, "old k1") +
                          MasterRowsSql("cManufac", "ACME-NEW", {"ÉLAN"}, "old élan") +
                          MasterRowsSql("cManufac", "OTHER", {"K2"}, "other's") +
                          (indexed ? "" : "DROP INDEX cManufac_key;"));
        ASSERT_TRUE(f.target("SELECT 1 FROM sqlite_master WHERE sql LIKE '%NOCASE%'").empty());
        f.controls.tick(Control::chkManu);
        f.controls.tick(Control::chkTargetUpdate);

        EXPECT_EQ(f.run(), RunOutcome::Completed);

        EXPECT_EQ(f.targetRows("cManufac"),
                  (TextRows{{"ACME-NEW", " ", kToday, "IMPUSER", "k1", "new k1"},
                            {"ACME-NEW", " ", "01011999", "olduser", "k1", "old k1"},
                            {"ACME-NEW", " ", kToday, "IMPUSER", "élan", "new élan"},
                            {"OTHER", " ", "01011999", "olduser", "K2", "other's"},
                            {"ACME-NEW", " ", kToday, "IMPUSER", "new", "second new"},
                            {"ACME-NEW", " ", kToday, "IMPUSER", "K2", "new k2"}}));
        EXPECT_EQ(TransferedKeys(f.log()),
                  (std::vector<std::string>{"k1", "élan", "NEW", "new", "K2"}));
    }
}

}  // namespace
}  // namespace kelvane::test
