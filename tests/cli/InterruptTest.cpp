// kelvane-import interrupted over and over: killed (SIGKILL) or stopped (SIGINT, SIGTERM,
// SIGHUP) while it makes its backup, at its first write to the target (the first sync), and at
// a random point while it copies a large table. After each stop the next run must work and
// make a whole backup, the target must stay a sound file holding exactly the rows the audit
// log reports, and a backup made must be the target exactly as it was before that run.
// KELVANE_KILLS sets how many stops are tried (scripts/interrupt runs many).
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The rows the target account holds after a stopped run, against what its audit log
// reports: exactly the rows logged as saved are in the file, not one more, not one less.
void expectRowsTheLogReports(long before, long logged, long after) {
    EXPECT_EQ(after, before + logged);
}

// The "Transfered" lines of `table` in an audit log (the last one perhaps cut short after its
// text). The run copies further tables after it, whose lines are not rows of this one.
long transferedLines(const std::string& log, const std::string& table) {
    long n = 0;
    const std::string head = table + ": ";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t end = log.find("\r\n", at);
        const size_t text = log.find(" Transfered", at);
        if (text != std::string::npos && text < end) ++n;
    }
    return n;
}

// 60000 as 60,000.
std::string WithCommas(long n) {
    std::string digits = std::to_string(n);
    for (long at = static_cast<long>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

enum class Moment { Backup, FirstSync, Copy };
const char* nameOf(Moment m) {
    return m == Moment::Backup      ? "during the backup"
           : m == Moment::FirstSync ? "at the first sync"
                                    : "during the copy";
}

TEST_F(CliFixture, InterruptedRunsLoseNothingAndLeaveGoodBackups) {
    const char* setting = std::getenv("KELVANE_KILLS");
    const int kills = setting ? std::atoi(setting) : 4;
    fillSource(source, 20000);
    // Large enough that the backup copy takes a moment to catch.
    ExecSql(target, "CREATE TABLE Filler (b BLOB); INSERT INTO Filler VALUES (randomblob(" +
                        std::to_string(16 << 20) + "));");
    std::mt19937 random(std::random_device{}());
    const std::string log = dir.file("Import.Aud");
    const Moment moments[] = {Moment::Backup, Moment::FirstSync, Moment::Copy};
    const int signals[] = {SIGKILL, SIGINT, SIGTERM, SIGHUP};
    int stopped[3][4] = {};
    int journalsLeft = 0;  // stops that left a rollback journal beside the target

    for (int run = 0; run < kills; ++run) {
        const Moment moment = moments[run % 3];
        const int sig = signals[run % 4];
        SCOPED_TRACE("run " + std::to_string(run + 1) + ", " + strsignal(sig) + " " +
                     nameOf(moment));
        const std::string before = ReadFileBytes(target);
        const long rowsBefore =
            countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'");
        const std::string backup = nextBackup(target);
        fs::remove(log);

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            chdir(dir.path().c_str());
            setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
            unsetenv("KELVANE_DB_PASSWORD");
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
            }
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!reached() && std::chrono::steady_clock::now() < deadline &&
               waitpid(pid, nullptr, WNOHANG) == 0) {
        }
        if (moment == Moment::Copy) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
        }
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // The three signals a run answers end it with 128 + the signal's number.
        if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig))
            ++stopped[run % 3][run % 4];
        if (nameTaken(target + "-journal")) ++journalsLeft;

        // A backup this run made is the target as it was before it; a signal the program
        // answers leaves no temporary copy.
        if (nameTaken(backup)) {
            EXPECT_TRUE(ReadFileBytes(backup) == before);
        }
        if (sig != SIGKILL) {
            EXPECT_EQ(temporaryCopies(dir), std::vector<std::string>{});
        }
        const long logged = fs::exists(log) ? transferedLines(ReadFileBytes(log), "cProdgrp") : 0;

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
        expectRowsTheLogReports(rowsBefore, logged, rowsAfter);
        EXPECT_EQ(countRows(nextRunsBackup, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'"),
                  rowsAfter);
        // Old backups go, to keep the folder small.
        fs::remove(backup);
        fs::remove(nextRunsBackup);
    }
    int total = 0;
    std::printf("stops tried: %d; ended by the signal (of the tries at that moment):\n", kills);
    for (int m = 0; m < 3; ++m) {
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
