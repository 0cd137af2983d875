// kelvane-import interrupted over and over: killed (SIGKILL) or stopped (SIGINT, SIGTERM,
// SIGHUP) while it makes its backup, at its first write to the target (the first sync), at a
// random point while it copies a large table, and on either side of a batch's commit (the run
// stops itself there through its test hook, KELVANE_STOP_AT). After each stop the next run
// must work and make a whole backup, the target must stay a sound file, the audit log must
// show every record the target holds and at most the last batch's lines more (written ahead
// of the commit), and a backup made must be the target exactly as it was before that run.
// KELVANE_KILLS sets how many stops are tried (scripts/interrupt runs many).
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "CliFixture.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

void fillSource(const std::string& path, long rows) {
    std::string sql = "BEGIN;";
    for (long i = 0; i < rows; ++i) {
        sql += "INSERT INTO cProdgrp VALUES ('ACME',' ','01012020','ann','K" + std::to_string(i) +
               "','Group number " + std::to_string(i) + "');";
    }
    sql += "COMMIT;";
    ExecSql(path, sql);
}

long countRows(const std::string& path, const std::string& sql) {
    const auto rows = QueryRows(path, sql);
    return static_cast<long>(rows.at(0).at(0).integer());
}

bool nameTaken(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The name the next backup of `target` takes.
std::string nextBackup(const std::string& target) {
    for (int n = 1;; ++n) {
        char ending[8];
        std::snprintf(ending, sizeof ending, ".%03d", n % 1000);
        if (!nameTaken(target + ending)) return target + ending;
    }
}

std::vector<std::string> temporaryCopies(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// The most records one batch holds (the run's batch size: a copy inside the engine's).
constexpr long kBatchRecords = 10000;

// The keys of the "Transfered" lines of `table` in an audit log, in order (the last one
// perhaps cut short after its text). The run copies further tables after it, whose lines are
// not rows of this one.
std::vector<std::string> transferedKeys(const std::string& log, const std::string& table) {
    std::vector<std::string> keys;
    const std::string head = table + ": ";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t end = log.find("\r\n", at);
        const size_t text = log.find(" Transfered", at);
        if (text != std::string::npos && text < end)
            keys.push_back(log.substr(at + head.size(), text - at - head.size()));
    }
    return keys;
}

// The number of "Transfered" lines of `table` in an audit log.
long transferedLines(const std::string& log, const std::string& table) {
    return static_cast<long>(transferedKeys(log, table).size());
}

// 60000 as 60,000.
std::string WithCommas(long n) {
    std::string digits = std::to_string(n);
    for (long at = static_cast<long>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

enum class Moment { Backup, FirstSync, Copy, BeforeCommit, AfterCommit };
constexpr int kMoments = 5;
const char* nameOf(Moment m) {
    switch (m) {
        case Moment::Backup:
            return "during the backup";
        case Moment::FirstSync:
            return "at the first sync";
        case Moment::Copy:
            return "during the copy";
        case Moment::BeforeCommit:
            return "before a commit";
        case Moment::AfterCommit:
            return "after a commit";
    }
    return "";
}
// The test hook of a moment the run stops itself at, or null.
const char* hookOf(Moment m) {
    return m == Moment::BeforeCommit  ? "before-commit"
           : m == Moment::AfterCommit ? "after-commit"
                                      : nullptr;
}

TEST_F(CliFixture, InterruptedRunsLoseNothingAndLeaveGoodBackups) {
    const char* setting = std::getenv("KELVANE_KILLS");
    const int kills = setting ? std::atoi(setting) : 10;
    fillSource(source, 30000);
    // Large enough that the backup copy takes a moment to catch.
    ExecSql(target, "CREATE TABLE Filler (b BLOB); INSERT INTO Filler VALUES (randomblob(" +
                        std::to_string(16 << 20) + "));");
    std::mt19937 random(std::random_device{}());
    const std::string log = dir.file("Import.Aud");
    // In this order, with the signal moving on by one each round, the first ten stops kill
    // the run on both sides of a commit and send it a signal it answers there.
    const Moment moments[kMoments] = {Moment::BeforeCommit, Moment::Backup, Moment::FirstSync,
                                      Moment::AfterCommit, Moment::Copy};
    const int signals[] = {SIGKILL, SIGINT, SIGTERM, SIGHUP};
    int stopped[kMoments][4] = {};
    int journalsLeft = 0;  // stops that left a rollback journal beside the target

    for (int run = 0; run < kills; ++run) {
        const Moment moment = moments[run % kMoments];
        const int sig = signals[(run / kMoments + run % kMoments) % 4];
        SCOPED_TRACE("run " + std::to_string(run + 1) + ", " + strsignal(sig) + " " +
                     nameOf(moment));
        const std::string before = ReadFileBytes(target);
        const long rowsBefore =
            countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'");
        const long lastRowBefore = countRows(target, "SELECT ifnull(max(rowid), 0) FROM cProdgrp");
        // Which commit the run stops at, when it stops itself.
        const int commitNumber = std::uniform_int_distribution<int>(1, 3)(random);
        const std::string backup = nextBackup(target);
        fs::remove(log);

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            chdir(dir.path().c_str());
            setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
            unsetenv("KELVANE_DB_PASSWORD");
            if (const char* hook = hookOf(moment)) {
                setenv("KELVANE_STOP_AT",
                       (std::string(hook) + ":" + std::to_string(commitNumber)).c_str(), 1);
            }
            freopen("/dev/null", "w", stderr);
            execl(KELVANE_IMPORT_EXE, KELVANE_IMPORT_EXE, "--source", "source.mdb", "--target",
                  "target.mdb", "--from", "ACME", "--to", "TGT1", "--categories", "products",
                  "--yes", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait for the moment, then stop the run there.
        auto reached = [&] {
            switch (moment) {
                case Moment::Backup:
                    return !temporaryCopies(dir).empty();
                case Moment::FirstSync:
                    return nameTaken(backup) &&
                           (nameTaken(target + "-journal") || nameTaken(target + "-wal"));
                case Moment::Copy:
                    return fs::exists(log) &&
                           ReadFileBytes(log).find(" Transfered") != std::string::npos;
                case Moment::BeforeCommit:
                case Moment::AfterCommit:
                    return false;
            }
            return false;
        };
        int status = 0;
        bool atHook = false;
        if (hookOf(moment)) {
            // The run stops itself at the hook; the signal comes while it stands there.
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            atHook = WIFSTOPPED(status);
            ASSERT_TRUE(atHook) << "the run ended before its commit " << commitNumber;
            kill(pid, sig);
            kill(pid, SIGCONT);
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!reached() && std::chrono::steady_clock::now() < deadline &&
                   waitpid(pid, nullptr, WNOHANG) == 0) {
            }
            if (moment == Moment::Copy) {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::uniform_int_distribution<int>(0, 400000)(random)));
            }
            kill(pid, sig);
        }
        waitpid(pid, &status, 0);
        // The three signals a run answers end it with 128 + the signal's number.
        if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig))
            ++stopped[run % kMoments][(run / kMoments + run % kMoments) % 4];
        if (nameTaken(target + "-journal")) ++journalsLeft;

        // A backup this run made is the target as it was before it; a signal the program
        // answers leaves no temporary copy.
        if (nameTaken(backup)) {
            EXPECT_TRUE(ReadFileBytes(backup) == before);
        }
        if (sig != SIGKILL) {
            EXPECT_EQ(temporaryCopies(dir), std::vector<std::string>{});
        }
        const std::string logText = fs::exists(log) ? ReadFileBytes(log) : std::string();
        const std::vector<std::string> loggedKeys = transferedKeys(logText, "cProdgrp");
        const long logged = static_cast<long>(loggedKeys.size());

        // The next run works on what was left, and makes a whole backup of it.
        const std::string nextRunsBackup = nextBackup(target);
        const ProcessResult next =
            this->run({"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME", "--to",
                       "TGT1", "--categories", "none", "--yes"});
        ASSERT_EQ(next.exitStatus, 0) << next.err;
        ASSERT_TRUE(nameTaken(nextRunsBackup));
        EXPECT_EQ(QueryRows(nextRunsBackup, "PRAGMA integrity_check")[0][0], db::Value("ok"));
        EXPECT_EQ(temporaryCopies(dir), std::vector<std::string>{});
        for (const char* ending : {"-wal", "-journal"}) {
            EXPECT_FALSE(nameTaken(target + ending)) << ending;
            EXPECT_FALSE(nameTaken(source + ending)) << ending;
        }

        // The target is sound and holds exactly the rows the log reports; so does that backup.
        EXPECT_EQ(QueryRows(target, "PRAGMA integrity_check")[0][0], db::Value("ok"));
        const long rowsAfter =
            countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'");
        // The log shows every record the run added, in order, and at most the last batch's
        // records more; a run that shows more than the target holds was stopped, and says so by
        // lacking its last line.
        std::vector<std::string> addedKeys;
        for (const auto& row : QueryRows(target,
                                         "SELECT * FROM cProdgrp WHERE Account = 'TGT1'"
                                         " AND rowid > " +
                                             std::to_string(lastRowBefore) + " ORDER BY rowid"))
            addedKeys.push_back(row.at(4).toText());
        const long gained = rowsAfter - rowsBefore;
        ASSERT_EQ(static_cast<long>(addedKeys.size()), gained);
        ASSERT_GE(logged, gained);
        EXPECT_LE(logged - gained, kBatchRecords);
        EXPECT_TRUE(std::equal(addedKeys.begin(), addedKeys.end(), loggedKeys.begin()));
        if (logged > gained) {
            EXPECT_EQ(logText.find("Import Completed"), std::string::npos);
        }
        if (atHook) {
            // Killed with the batch's lines written and its commit not made, the log shows that
            // batch more; every other stop there (a signal held back until the commit is made,
            // or a kill after it) leaves the log and the target alike.
            if (sig == SIGKILL && moment == Moment::BeforeCommit) {
                EXPECT_GT(logged, gained);
            } else {
                EXPECT_EQ(logged, gained);
            }
        }
        EXPECT_EQ(countRows(nextRunsBackup, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'"),
                  rowsAfter);
        // Old backups go, to keep the folder small.
        fs::remove(backup);
        fs::remove(nextRunsBackup);
    }
    int total = 0;
    std::printf("stops tried: %d; ended by the signal (of the tries at that moment):\n", kills);
    for (int m = 0; m < kMoments; ++m) {
        std::printf("  %-18s", nameOf(moments[m]));
        for (int s = 0; s < 4; ++s) {
            std::printf("  %s %d", sigabbrev_np(signals[s]), stopped[m][s]);
            total += stopped[m][s];
        }
        std::printf("\n");
    }
    std::printf("stopped in all: %d; of them leaving a journal beside the target: %d\n", total,
                journalsLeft);
}

// The same in update mode, where a run writes over the rows of keys the target account holds
// (a third of them before the first run, all of them after it) and adds the others: after
// each stop the rows this run wrote are exactly those of the first source records the log
// lists, the log shows at most the last batch more, and no key has two rows.
TEST_F(CliFixture, InterruptedRunsLoseNothingInUpdateMode) {
    const char* setting = std::getenv("KELVANE_KILLS");
    const int kills = setting ? std::atoi(setting) : 10;
    fillSource(source, 30000);
    ExecSql(target,
            "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 3 FROM n WHERE i < 29997)"
            " INSERT INTO cProdgrp SELECT 'TGT1', ' ', '01012020', 'zoe', 'K' || i, 'old' FROM n;"
            " COMMIT;");
    std::vector<std::string> sourceKeys;
    for (const auto& row : QueryRows(source,
                                     "SELECT ProdGrp FROM cProdgrp WHERE upper(Account) = 'ACME'"
                                     " ORDER BY rowid"))
        sourceKeys.push_back(row.at(0).toText());
    std::mt19937 random(std::random_device{}());
    const std::string log = dir.file("Import.Aud");
    const Moment moments[] = {Moment::BeforeCommit, Moment::AfterCommit, Moment::Copy};
    const int signals[] = {SIGKILL, SIGINT, SIGTERM, SIGHUP};

    for (int run = 0; run < kills; ++run) {
        const Moment moment = moments[run % 3];
        const int sig = signals[(run / 3 + run % 3) % 4];
        SCOPED_TRACE("run " + std::to_string(run + 1) + ", " + strsignal(sig) + " " +
                     nameOf(moment));
        // This run's records say which run wrote them.
        const std::string mark = "run " + std::to_string(run + 1);
        ExecSql(source, "UPDATE cProdgrp SET Descr = '" + mark + "'");
        const int commitNumber = std::uniform_int_distribution<int>(1, 3)(random);
        fs::remove(log);

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            chdir(dir.path().c_str());
            setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
            unsetenv("KELVANE_DB_PASSWORD");
            if (const char* hook = hookOf(moment)) {
                setenv("KELVANE_STOP_AT",
                       (std::string(hook) + ":" + std::to_string(commitNumber)).c_str(), 1);
            }
            freopen("/dev/null", "w", stderr);
            execl(KELVANE_IMPORT_EXE, KELVANE_IMPORT_EXE, "--source", "source.mdb", "--target",
                  "target.mdb", "--from", "ACME", "--to", "TGT1", "--categories", "products",
                  "--update", "--yes", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        bool atHook = false;
        if (hookOf(moment)) {
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            atHook = WIFSTOPPED(status);
            ASSERT_TRUE(atHook) << "the run ended before its commit " << commitNumber;
            kill(pid, sig);
            kill(pid, SIGCONT);
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (
                !(fs::exists(log) && ReadFileBytes(log).find(" Transfered") != std::string::npos) &&
                std::chrono::steady_clock::now() < deadline &&
                waitpid(pid, nullptr, WNOHANG) == 0) {
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
            kill(pid, sig);
        }
        waitpid(pid, &status, 0);

        EXPECT_EQ(QueryRows(target, "PRAGMA integrity_check")[0][0], db::Value("ok"));
        const std::string logText = fs::exists(log) ? ReadFileBytes(log) : std::string();
        const std::vector<std::string> loggedKeys = transferedKeys(logText, "cProdgrp");
        const long logged = static_cast<long>(loggedKeys.size());
        ASSERT_LE(logged, static_cast<long>(sourceKeys.size()));
        EXPECT_TRUE(std::equal(loggedKeys.begin(), loggedKeys.end(), sourceKeys.begin()));
        std::vector<std::string> written;
        for (const auto& row : QueryRows(target,
                                         "SELECT ProdGrp FROM cProdgrp WHERE Account ="
                                         " 'TGT1' AND Descr = '" +
                                             mark + "'"))
            written.push_back(row.at(0).toText());
        const long wrote = static_cast<long>(written.size());
        ASSERT_GE(logged, wrote);
        EXPECT_LE(logged - wrote, kBatchRecords);
        std::vector<std::string> first(sourceKeys.begin(), sourceKeys.begin() + wrote);
        std::sort(first.begin(), first.end());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, first);
        if (atHook) {
            if (sig == SIGKILL && moment == Moment::BeforeCommit) {
                EXPECT_GT(logged, wrote);
            } else {
                EXPECT_EQ(logged, wrote);
            }
        }
        EXPECT_EQ(QueryRows(target,
                            "SELECT count(*) - count(DISTINCT ProdGrp) FROM cProdgrp"
                            " WHERE Account = 'TGT1'")[0][0],
                  db::Value(std::int64_t{0}));
        // Backups go, to keep the folder small.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().starts_with("target.mdb.")) fs::remove(e.path());
        }
    }
}

// Ctrl-C, TERM or HUP while records are copied: the run ends at the record being saved, with
// what it saved committed and logged, and says how many records of the table are in the
// target, where its backup is and how to undo it; the exit status is 128 + the signal.
TEST_F(CliFixture, AStopBySignalSaysWhatWasKept) {
    const long rows = 100000;
    fillSource(source, rows);
    const long total =
        countRows(source, "SELECT count(*) FROM cProdgrp WHERE upper(Account) = 'ACME'");
    const std::string log = dir.file("Import.Aud");
    const std::string errors = dir.file("errors.txt");
    const struct {
        int sig;
        const char* saying;
    } cases[] = {{SIGINT, "Stopped by SIGINT (Ctrl-C)\n"},
                 {SIGTERM, "Stopped by SIGTERM\n"},
                 {SIGHUP, "Stopped by SIGHUP\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        const long before =
            countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'");
        const std::string backup = nextBackup(target);
        fs::remove(log);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            chdir(dir.path().c_str());
            setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
            unsetenv("KELVANE_DB_PASSWORD");
            freopen(errors.c_str(), "w", stderr);
            execl(KELVANE_IMPORT_EXE, KELVANE_IMPORT_EXE, "--source", "source.mdb", "--target",
                  "target.mdb", "--from", "ACME", "--to", "TGT1", "--categories", "products",
                  "--yes", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Once the first batch is committed and logged, the copy is under way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(fs::exists(log) && transferedLines(ReadFileBytes(log), "cProdgrp") > 0) &&
               std::chrono::steady_clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, c.sig);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);

        const long kept =
            countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'") - before;
        ASSERT_GT(kept, 0);
        ASSERT_LT(kept, total) << "the copy ended before the signal came";
        const std::string logText = ReadFileBytes(log);
        EXPECT_EQ(transferedLines(logText, "cProdgrp"), kept);
        EXPECT_NE(withoutTimes(logText).find("Error Occured: " +
                                             std::string(c.saying, strlen(c.saying) - 1)),
                  std::string::npos);
        const std::string err = ReadFileBytes(errors);
        EXPECT_TRUE(err.ends_with(std::string(c.saying) + WithCommas(kept) + " of " +
                                  WithCommas(total) +
                                  " records of cProdgrp are in the target; its backup "
                                  "is " +
                                  backup + "; undo with kelvane-import --restore " + backup + "\n"))
            << err;
        // The cancellation is told by those lines alone.
        EXPECT_EQ(err.find("Import Cancelled"), std::string::npos) << err;
        fs::remove(backup);
    }
}

// A stop before anything is written (here while the backup is copied) ends the program at
// once and says that nothing was changed; the half-made backup goes.
TEST_F(CliFixture, AStopBeforeTheRunWritesSaysNothingWasChanged) {
    ExecSql(target, "CREATE TABLE Filler (b BLOB); INSERT INTO Filler VALUES (randomblob(" +
                        std::to_string(64 << 20) + "));");
    const std::string before = ReadFileBytes(target);
    const std::string errors = dir.file("errors.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        chdir(dir.path().c_str());
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        unsetenv("KELVANE_DB_PASSWORD");
        freopen(errors.c_str(), "w", stderr);
        execl(KELVANE_IMPORT_EXE, KELVANE_IMPORT_EXE, "--source", "source.mdb", "--target",
              "target.mdb", "--from", "ACME", "--to", "TGT1", "--all", "--yes",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temporaryCopies(dir).empty() && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, nullptr, WNOHANG) == 0) {
    }
    ASSERT_FALSE(temporaryCopies(dir).empty()) << "the backup ended before the signal came";
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string err = ReadFileBytes(errors);
    EXPECT_TRUE(err.ends_with("Stopped by SIGINT (Ctrl-C)\nNothing was changed\n")) << err;
    EXPECT_EQ(temporaryCopies(dir), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(target + ".001"));
    EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));
    EXPECT_TRUE(ReadFileBytes(target) == before);
}

}  // namespace
}  // namespace kelvane::test
