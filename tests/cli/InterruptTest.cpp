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
#include "jet/JetDatabase.h"
#include "jet/JetFiles.h"
#include "jet/JetRows.h"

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
// The same for a run into an Access file, which saves record by record.
constexpr long kAccessBatchRecords = 2000;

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

// Starts kelvane-import in `folder` with `args`, its errors thrown away, the user's settings
// under `config` and no password; given a hook, the run stops itself (SIGSTOP) at that hook's
// `commitNumber`th passage. The process id, or -1 when it cannot be started.
pid_t StartImport(const std::string& folder, const std::string& config,
                  const std::vector<std::string>& args, const char* hook, int commitNumber) {
    std::vector<std::string> words = {KELVANE_IMPORT_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string stopAt = hook ? std::string(hook) + ":" + std::to_string(commitNumber) : "";
    const pid_t pid = fork();
    if (pid != 0) return pid;
    chdir(folder.c_str());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv("KELVANE_DB_PASSWORD");
    if (hook) setenv("KELVANE_STOP_AT", stopAt.c_str(), 1);
    freopen("/dev/null", "w", stderr);
    execv(KELVANE_IMPORT_EXE, argv.data());
    _exit(127);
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
        // Every run adds to the account, so many stops would grow the target (and each round's
        // copies and checks of it) without end: past a few runs' worth it starts again empty.
        if (countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'") > 90000)
            ExecSql(target, "DELETE FROM cProdgrp WHERE Account = 'TGT1'; VACUUM;");
        const std::string before = ReadFileBytes(target);
        const long rowsBefore =
            countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'");
        const long lastRowBefore = countRows(target, "SELECT ifnull(max(rowid), 0) FROM cProdgrp");
        // Which commit the run stops at, when it stops itself.
        const int commitNumber = std::uniform_int_distribution<int>(1, 3)(random);
        const std::string backup = nextBackup(target);
        fs::remove(log);

        const pid_t pid = StartImport(dir.path().string(), dir.file("config"),
                                      {"--source", "source.mdb", "--target", "target.mdb", "--from",
                                       "ACME", "--to", "TGT1", "--categories", "products", "--yes"},
                                      hookOf(moment), commitNumber);
        ASSERT_GE(pid, 0);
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
            // The first batch is logged: the copy of the rest takes a moment more.
            if (moment == Moment::Copy) {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::uniform_int_distribution<int>(0, 150000)(random)));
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

        const pid_t pid =
            StartImport(dir.path().string(), dir.file("config"),
                        {"--source", "source.mdb", "--target", "target.mdb", "--from", "ACME",
                         "--to", "TGT1", "--categories", "products", "--update", "--yes"},
                        hookOf(moment), commitNumber);
        ASSERT_GE(pid, 0);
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

// The moments a run into an Access file is stopped at: while its backup is made, at a random
// point of the copy, and at each step of a batch's commit (the run's own hooks and the page
// journal's: the log written, the old pages' images written and then sealed, the file's
// pages written, the file synced, the commit made).
struct AccessMoment {
    const char* name;
    const char* hook;   // where the run stops itself, or null
    bool insideCommit;  // between the journal's first byte and its removal
};
// In this order, with the signal moving on by one each round, the first eight stops kill the
// run with its batch logged and with its pages half-written, and send it a signal it answers
// at each other step.
const AccessMoment kAccessMoments[] = {
    {"with the batch logged", "before-commit", false},
    {"with the journal written", "journal-written", true},
    {"during the backup", nullptr, false},
    {"with the file synced", "file-synced", true},
    {"with the pages written", "pages-written", true},
    {"with the journal half-written", "journal-unsealed", true},
    {"during the copy", nullptr, false},
    {"after a commit", "after-commit", false},
};
constexpr int kAccessMoments_ = static_cast<int>(std::size(kAccessMoments));

// The keys (ProdCode) of the rows of cProduct of `account` in an Access file, read straight
// from its pages.
std::vector<std::string> accessKeys(const std::string& path, const std::string& account) {
    const jet::JetDatabase file(path);
    std::vector<std::string> keys;
    file.rows(file.table("cProduct")).forEach([&](std::span<const jet::JetField> f) {
        if (f.size() > 4 && f[0].bytes == account) keys.emplace_back(f[4].bytes);
    });
    return keys;
}

// kelvane-import stopped by each signal at each moment of runs into a copy of the complaint
// system's Access target. After each stop the next run opens the file (putting back a commit
// the stop cut short) and completes the copy in update mode; the file then passes
// kelvane-check, and at every step the file holds a prefix of the records the log reports:
// every record it holds was logged, and what the log shows more is the one batch whose
// commit was cut short.
TEST_F(CliFixture, InterruptedAccessRunsLoseNothing) {
    const char* setting = std::getenv("KELVANE_KILLS");
    const int kills = setting ? std::atoi(setting) : 8;
    const long records = 8000;
    const std::string jetTarget = dir.file("complaints.mdb");
    // The source's products only, with the Access table's columns.
    ExecSql(source,
            "DELETE FROM cProdgrp; DELETE FROM cProduct; ALTER TABLE cProduct ADD COLUMN "
            "Launched TEXT; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
            "WHERE i < " +
                std::to_string(records) +
                ") INSERT INTO cProduct SELECT 'ACME', ' ', '01012020', 'ann', 'K' || i, 'PG1', "
                "'Product number ' || i, i % 100 + 0.5, NULL FROM n;");
    auto importArgs = [&](const char* categories, bool update) {
        std::vector<std::string> args = {"--source",     "source.mdb", "--target", "complaints.mdb",
                                         "--from",       "ACME",       "--to",     "NEWCO",
                                         "--categories", categories,   "--yes"};
        if (update) args.push_back("--update");
        return args;
    };
    // A fresh copy of the target, and a first run that sets the account up and lets Tagger
    // accept empty texts: the runs stopped after it copy records alone. False when
    // kelvane-import refuses an Access target.
    auto freshTarget = [&] {
        fs::remove(jetTarget);
        fs::copy_file(JetDataFile("complaints/complaints-target-jet4.mdb"), jetTarget);
        fs::permissions(jetTarget, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
        const ProcessResult first = run(importArgs("none", false));
        fs::remove(jetTarget + ".001");
        if (first.exitStatus != 0 &&
            first.err.find("cannot import into this one") != std::string::npos)
            return false;
        EXPECT_EQ(first.exitStatus, 0) << first.err;
        return true;
    };
    if (!freshTarget()) GTEST_SKIP() << "left out: kelvane-import still refuses an Access target";

    std::mt19937 random(std::random_device{}());
    const std::string log = dir.file("Import.Aud");
    const int signals[] = {SIGKILL, SIGINT, SIGTERM, SIGHUP};
    int journalsLeft = 0;  // stops that left the page journal beside the file
    int stopped[kAccessMoments_][4] = {};
    for (int round = 0; round < kills; ++round) {
        // Each cycle of moments starts again from the copy, so that a long run of stops
        // keeps the file small.
        if (round > 0 && round % kAccessMoments_ == 0) {
            ASSERT_TRUE(freshTarget());
        }
        const AccessMoment& moment = kAccessMoments[round % kAccessMoments_];
        const int signalAt = (round / kAccessMoments_ + round % kAccessMoments_) % 4;
        const int sig = signals[signalAt];
        SCOPED_TRACE("round " + std::to_string(round + 1) + ", " + strsignal(sig) + " " +
                     moment.name);
        // Each round copies keys of its own, so that every record is a new row.
        ExecSql(source,
                "UPDATE cProduct SET ProdCode = 'R" + std::to_string(round) + "K' || rowid");
        const std::string prefix = "R" + std::to_string(round) + "K";
        auto roundKeys = [&] {
            std::vector<std::string> keys;
            for (std::string& k : accessKeys(jetTarget, "NEWCO"))
                if (k.starts_with(prefix)) keys.push_back(std::move(k));
            return keys;
        };
        const std::string before = ReadFileBytes(jetTarget);
        const std::string backup = nextBackup(jetTarget);
        const int commitNumber = std::uniform_int_distribution<int>(1, 3)(random);
        fs::remove(log);

        const pid_t pid =
            StartImport(dir.path().string(), dir.file("config"),
                        {"--source", "source.mdb", "--target", "complaints.mdb", "--from", "ACME",
                         "--to", "NEWCO", "--categories", "products", "--yes"},
                        moment.hook, commitNumber);
        ASSERT_GE(pid, 0);
        int status = 0;
        if (moment.hook) {
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before its commit " << commitNumber;
            kill(pid, sig);
            kill(pid, SIGCONT);
        } else {
            const bool backupMoment = std::string_view(moment.name) == "during the backup";
            auto reached = [&] {
                if (backupMoment) return !temporaryCopies(dir).empty() || nameTaken(backup);
                return fs::exists(log) &&
                       ReadFileBytes(log).find(" Transfered") != std::string::npos;
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!reached() && std::chrono::steady_clock::now() < deadline &&
                   waitpid(pid, nullptr, WNOHANG) == 0) {
            }
            if (!backupMoment) {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::uniform_int_distribution<int>(0, 300000)(random)));
            }
            kill(pid, sig);
        }
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig))
            ++stopped[round % kAccessMoments_][signalAt];
        const bool journalLeft = nameTaken(jetTarget + "-journal");
        if (journalLeft) ++journalsLeft;
        // Killed inside a commit, the commit is cut short: its journal stays beside the file.
        if (sig == SIGKILL && moment.insideCommit) {
            EXPECT_TRUE(journalLeft);
        }
        if (nameTaken(backup)) {
            EXPECT_TRUE(ReadFileBytes(backup) == before);
        }
        if (sig != SIGKILL) {
            EXPECT_EQ(temporaryCopies(dir), std::vector<std::string>{});
            EXPECT_FALSE(journalLeft);
            EXPECT_FALSE(nameTaken(dir.file("complaints.ldb")));
        }
        const std::string logText = fs::exists(log) ? ReadFileBytes(log) : std::string();
        const std::vector<std::string> logged = transferedKeys(logText, "cProduct");

        // The next run opens the file, putting back what a cut-short commit changed, and
        // finishes the copy: every record of the round is in the file once.
        const std::string nextRunsBackup = nextBackup(jetTarget);
        const ProcessResult next = run(importArgs("products", true));
        ASSERT_EQ(next.exitStatus, 0) << next.err;
        EXPECT_FALSE(nameTaken(jetTarget + "-journal"));
        EXPECT_FALSE(nameTaken(dir.file("complaints.ldb")));
        const ProcessResult check = RunProcess(KELVANE_CHECK_EXE, {jetTarget});
        EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
        std::vector<std::string> afterNext = roundKeys();
        std::sort(afterNext.begin(), afterNext.end());
        EXPECT_EQ(static_cast<long>(afterNext.size()), records);
        EXPECT_EQ(std::unique(afterNext.begin(), afterNext.end()), afterNext.end());

        // What the stopped run left, as the backup the next run made holds it (with a
        // cut-short commit put back): the records of its committed batches, each of them
        // logged, and the log at most one batch more.
        ASSERT_TRUE(nameTaken(nextRunsBackup)) << "the next run made no backup";
        const ProcessResult backupCheck = RunProcess(KELVANE_CHECK_EXE, {nextRunsBackup});
        EXPECT_EQ(backupCheck.exitStatus, 0) << backupCheck.out << backupCheck.err;
        std::vector<std::string> kept;
        for (std::string& k : accessKeys(nextRunsBackup, "NEWCO"))
            if (k.starts_with(prefix)) kept.push_back(std::move(k));
        const long gained = static_cast<long>(kept.size());
        ASSERT_GE(static_cast<long>(logged.size()), gained);
        EXPECT_LE(static_cast<long>(logged.size()) - gained, kAccessBatchRecords);
        std::vector<std::string> sortedKept = kept;
        std::sort(sortedKept.begin(), sortedKept.end());
        std::vector<std::string> firstLogged(logged.begin(), logged.begin() + gained);
        std::sort(firstLogged.begin(), firstLogged.end());
        EXPECT_TRUE(sortedKept == firstLogged) << "the file holds records the log does not show";
        if (static_cast<long>(logged.size()) > gained) {
            EXPECT_EQ(logText.find("Import Completed"), std::string::npos);
        }
        if (moment.hook && sig != SIGKILL) {
            // A signal at a commit is held back until the commit is made.
            EXPECT_EQ(static_cast<long>(logged.size()), gained);
        }
        if (moment.hook && sig == SIGKILL) {
            const std::string_view hook = moment.hook;
            if (hook == "after-commit") {
                EXPECT_EQ(static_cast<long>(logged.size()), gained);
            } else if (hook == "before-commit") {
                EXPECT_GT(static_cast<long>(logged.size()), gained);
            }
        }
        // Old backups go, to keep the folder small.
        fs::remove(backup);
        fs::remove(nextRunsBackup);
    }
    std::printf("stops tried: %d; ended by the signal (of the tries at that moment):\n", kills);
    for (int m = 0; m < kAccessMoments_; ++m) {
        std::printf("  %-30s", kAccessMoments[m].name);
        for (int s = 0; s < 4; ++s) std::printf("  %s %d", sigabbrev_np(signals[s]), stopped[m][s]);
        std::printf("\n");
    }
    std::printf("of them leaving the page journal beside the file: %d\n", journalsLeft);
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
