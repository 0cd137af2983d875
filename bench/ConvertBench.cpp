// The Access converter's benchmark: nwind.mdb (the real Jet 3 sample, 4,032 rows in 9
// tables) converted 25 times over, beside mdb-export of the same tables and a set-based
// SQLite copy of the same rows. Each measurement runs in child processes of its own, so the
// peak resident memory is that of the work measured.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/ConvertJet.h"
#include "jet/JetDatabase.h"
#include "jet/JetRows.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The row labels at the end of main spell this number out as text, so a change here must be made
// there too.
constexpr int kTimes = 25;

// One measurement: wall-clock seconds, and the peak resident memory as wait4 reports it in
// ru_maxrss, which Linux counts in KiB.
struct Result {
    double seconds = 0;
    long peakKiB = 0;
};

// The steady clock is not moved by changes to the system time, so a difference cannot jump or go
// negative.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs a program to its end, its output thrown away; the child's peak memory joins `peak`.
void runProgram(const std::vector<std::string>& args, long& peak) {
    // Text still in the stdio buffer would be copied into the child by fork and could be written
    // out twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        // execvp wants a null-terminated array of mutable pointers; these point into `args`, which
        // stays alive until the new program replaces the child.
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp could not start the program. The parent sees the non-zero
        // status and throws.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage for children would give the largest
    // of all children waited for so far.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
    // The largest is kept, not the sum, because the programs run one after another.
    peak = std::max(peak, usage.ru_maxrss);
}

// Runs `work` in a child process: the seconds it took and the child's peak memory.
Result inChild(const std::function<void()>& work) {
    std::fflush(stdout);
    // Taken before the fork, so the seconds include starting and ending the child, as they do for
    // the programs run by runProgram.
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "  failed: %s\n", e.what());
            _exit(1);
        }
        // The child must end here: returning would let it go on through main as a second
        // benchmark. _exit also skips the exit handlers and buffers inherited from the parent.
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
    return {since(t0), usage.ru_maxrss};
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before being freed and thrown.
        const std::string text = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(text);
    }
}

// The rows of the converted file copied into a new file with the same tables and indexes,
// by INSERT ... SELECT, in one transaction, as the converter writes.
void setBasedCopy(const std::string& from, const std::string& to) {
    sqlite3* db = nullptr;
    sqlite3_open(to.c_str(), &db);
    // Set before BEGIN, as SQLite does not change these modes inside a transaction. Without a
    // journal nothing can be rolled back, which a throwaway copy can bear. A negative cache size
    // is in KiB: 16384 KiB is 16 MiB.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-16384");
    exec(db, "ATTACH " + std::string("'") + from + "' AS src");
    std::vector<std::pair<std::string, std::string>> tables, indexes;
    sqlite3_stmt* s = nullptr;
    // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL; they come back with
    // their CREATE TABLE.
    sqlite3_prepare_v2(db, "SELECT type, name, sql FROM src.sqlite_master WHERE sql IS NOT NULL",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Column text is valid only until the next step, hence the copies into strings.
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        auto entry =
            std::make_pair(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))),
                           std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2))));
        (type == "table" ? tables : indexes).push_back(entry);
    }
    sqlite3_finalize(s);
    exec(db, "BEGIN");
    for (const auto& [name, sql] : tables) {
        // The stored SQL names no database, so the table is made in main, not in src.
        exec(db, sql);
        std::string quoted = "\"";
        // A quote inside a name is doubled: a"b becomes "a""b".
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        exec(db, "INSERT INTO main." + quoted + " SELECT * FROM src." + quoted);
    }
    // Made after the rows are in, so each index is built once over the full table instead of being
    // updated at every insert.
    for (const auto& index : indexes) exec(db, index.second);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// `reference` is a rate, not a time, so a ratio above 1 is faster: 100,800 rows in 2 s is 50,400
// records/s, and against a reference of 25,200 that prints 2.00. A reference of 0 prints 0.00.
void row(const char* what, long rows, const Result& r, double reference) {
    const double rate = r.seconds > 0 ? rows / r.seconds : 0;
    std::printf("%-50s %9ld %12.0f %8.2f %10ld\n", what, rows, rate,
                reference > 0 ? rate / reference : 0.0, r.peakKiB);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const std::string nwind = std::string(KELVANE_JET_DATA) + "/nwind.mdb";
    const fs::path dir =
        fs::temp_directory_path() / ("kelvane-convert-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    ::unsetenv("KELVANE_DB_PASSWORD");
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    const std::vector<std::string> tables = kelvane::jet::JetDatabase(nwind).tableNames();
    long rowsOnce = 0;
    for (const auto& t : tables) rowsOnce += kelvane::jet::JetDatabase(nwind).table(t).storedRows;
    const long rows = rowsOnce * kTimes;
    const std::string converted = (dir / "nwind.db").string();
    // This untimed conversion supplies the schema and rows that setBasedCopy reads, so it must
    // come before that measurement.
    kelvane::convert::ConvertJet(kelvane::jet::JetDatabase(nwind), converted, "");

    std::printf("nwind.mdb: %zu tables, %ld rows, converted %d times over\n", tables.size(),
                rowsOnce, kTimes);
    std::printf("%-50s %9s %12s %8s %10s\n", "run", "rows", "records/s", "ratio", "peak KiB");

    // mdb-export: one process per table, as it exports one table at a time.
    Result mdb;
    {
        const auto t0 = Clock::now();
        for (int i = 0; i < kTimes; ++i)
            for (const auto& t : tables)
                runProgram({"mdb-export", "-b", "hex", "-T", "%Y-%m-%d %H:%M:%S", nwind, t},
                           mdb.peakKiB);
        mdb.seconds = since(t0);
    }
    const double mdbRate = rows / mdb.seconds;

    Result setBased = inChild([&] {
        for (int i = 0; i < kTimes; ++i) {
            const std::string to = (dir / ("copy" + std::to_string(i) + ".db")).string();
            setBasedCopy(converted, to);
            // Removed each time, so the disk holds one copy at once; the removal is inside the
            // measured time, as in the converter runs.
            fs::remove(to);
        }
    });
    const double setRate = rows / setBased.seconds;

    // Each of these conversions is a process of its own, so the time includes 25 program starts,
    // unlike the in-process runs below.
    Result program;
    {
        const auto t0 = Clock::now();
        for (int i = 0; i < kTimes; ++i) {
            const std::string to = (dir / ("program" + std::to_string(i) + ".db")).string();
            runProgram({KELVANE_CONVERT_EXE, nwind, to}, program.peakKiB);
            fs::remove(to);
        }
        program.seconds = since(t0);
    }
    // Each call gets a fresh child, so the peak of the single conversion is not raised by the 25
    // repeated ones.
    auto inProcess = [&](int times) {
        return inChild([&, times] {
            for (int i = 0; i < times; ++i) {
                const std::string to = (dir / ("lib" + std::to_string(i) + ".db")).string();
                kelvane::convert::ConvertJet(kelvane::jet::JetDatabase(nwind), to, "");
                fs::remove(to);
            }
        });
    };
    const Result once = inProcess(1);
    const Result all = inProcess(kTimes);
    // The reader alone: every field of every row decoded, nothing written.
    const Result read = inChild([&] {
        std::size_t bytes = 0;
        for (int i = 0; i < kTimes; ++i) {
            // Opened anew in each pass, so the cost of opening the file counts every time, as it
            // does in a conversion.
            const kelvane::jet::JetDatabase db(nwind);
            for (const auto& name : db.tableNames())
                db.rows(db.table(name)).forEach([&](std::span<const kelvane::jet::JetField> f) {
                    for (const auto& field : f) bytes += field.bytes.size();
                });
        }
        // A total of zero fails the child, so a reader that delivered no data cannot show up as a
        // very fast one.
        if (bytes == 0) throw std::runtime_error("nothing read");
    });

    row("mdb-export, 9 tables x 25 (ratio: to itself)", rows, mdb, mdbRate);
    row("INSERT ... SELECT copy x 25 (ratio: to itself)", rows, setBased, setRate);
    row("kelvane-convert x 25 (ratio: to mdb-export)", rows, program, mdbRate);
    row("kelvane-convert x 25 (ratio: to set-based)", rows, program, setRate);
    row("ConvertJet in one process x 25 (to set-based)", rows, all, setRate);
    // Takes rowsOnce, since this run converted the file a single time; `rows` would make its rate
    // 25 times too high.
    row("ConvertJet in one process x 1 (to set-based)", rowsOnce, once, setRate);
    row("reading alone, in one process x 25 (to mdb-export)", rows, read, mdbRate);
    fs::remove_all(dir);
    return 0;
}
