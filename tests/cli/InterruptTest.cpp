// kelvane-import killed (SIGKILL) at a random point while it copies a large table, over and
// over: the target must stay a sound file holding exactly the rows the audit log reports, and
// each run's backup must be the target exactly as it was before that run.
// KELVANE_KILLS sets how many kills are tried (scripts/interrupt runs many).
#include <signal.h>
#include <sqlite3.h>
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

// Opens and closes the file with the engine, which folds a write-ahead log left by a killed
// run back into it.
void makeWhole(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

long countOccurrences(const std::string& text, const std::string& what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(CliFixture, KilledRunsLoseNothingAndLeaveGoodBackups) {
    const char* setting = std::getenv("KELVANE_KILLS");
    const int kills = setting ? std::atoi(setting) : 3;
    fillSource(source, 20000);
    std::mt19937 random(std::random_device{}());
    const std::string log = dir.file("Import.Aud");

    int tried = 0, killedWhileCopying = 0;
    for (int run = 1; run <= kills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        makeWhole(target);
        ASSERT_FALSE(fs::exists(target + "-wal"));
        const std::string before = ReadFileBytes(target);
        const long rowsBefore =
            countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'");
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
        // Wait until records are being copied, then kill at a random moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool copying = false;
        while (!copying && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            copying =
                fs::exists(log) && ReadFileBytes(log).find(" Transfered") != std::string::npos;
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ++tried;
        if (WIFSIGNALED(status)) ++killedWhileCopying;

        // The backup of this run is the target as it was before it.
        const std::string backup = target + "." +
                                   (run < 10    ? "00"
                                    : run < 100 ? "0"
                                                : "") +
                                   std::to_string(run);
        ASSERT_TRUE(fs::exists(backup));
        EXPECT_TRUE(ReadFileBytes(backup) == before);

        // The target opens, is sound, and holds exactly the rows the log reports.
        EXPECT_EQ(QueryRows(target, "PRAGMA integrity_check")[0][0], db::Value("ok"));
        const long transfered = countOccurrences(ReadFileBytes(log), " Transfered");
        const long rowsAfter =
            countRows(target, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'");
        EXPECT_EQ(rowsAfter, rowsBefore + transfered);
    }
    std::printf("kills tried: %d, of them during the copy: %d\n", tried, killedWhileCopying);
}

}  // namespace
}  // namespace kelvane::test
