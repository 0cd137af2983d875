// Measures the master-file copy against the engine's own limits on files it builds itself:
// one INSERT ... SELECT across an attached database (the set-based ceiling, against which
// every ratio is given), rows saved one by one through the SQLite C API (the per-save limit),
// and MasterFileRecord in plain mode (copied inside the engine, and record by record as where
// the engine cannot) and in update mode, through a screenless window and through the real Qt
// window. Each measurement runs in a child process of its own, so its
// peak resident memory is its own.
//
// Every run is made twice: on a local folder, where the layer keeps the file in write-ahead
// log mode, and on a folder as on a network share, a bindfs (FUSE) mount of a local folder,
// where the layer keeps the rollback journal with synchronous=FULL; the ceiling and the limit
// there use the same journal. Without FUSE the share runs are left out, with the reason.
// On a PostgreSQL server (the one KELVANE_PG_TEST names, with the password in
// KELVANE_PG_TEST_PASSWORD, as scripts/pg-server exports them) the same copies run between two
// databases over the socket, each table made as the engine makes it, against the server's own
// INSERT ... SELECT of the same rows into the same target table. Without a server those runs
// are left out, with the reason.
// Into an Access (Jet 4) file, a copy of the complaint system's target with its indexes
// (cProduct: the primary key and four indexes), the same records of cProduct copied from a
// Kelvane file in plain mode and in update mode (every key found), each beside the same copy
// into a Kelvane file whose table has the same indexes; the ratio of the Access row is to that
// Kelvane row, and kelvane-check is asked about the Access file afterwards. A run the engine
// cannot make yet is left out, with its reason.
// KELVANE_BENCH_ONLY=TEXT runs only the rows whose name holds TEXT (and the ceiling), for a
// profiler.
// KELVANE_BENCH_MODES=local,share,server,jet runs only the modes named.
// KELVANE_BENCH_ROUNDS=N measures every row N times (1 unless set). The rows of a table (one
// mode, kind of file and N) are measured round by round, each row once a round in their usual
// order, so that a change in the machine's load meets every row alike; once all rounds are
// done each row shows the median of its seconds (its records/s taken from that median), the
// median of its ratios, each round's rate divided by the rate of its reference row (the
// ceiling, or the Kelvane file row beside an Access row) measured in the same round, the
// largest peak memory, the spread (min-max) of seconds and ratios, and the median of the
// processor time the measured part used (without the waits for the disk or for a free
// processor, so less moved than the seconds by other programs on a shared machine). A row
// that failed in any round is left out, with the first failure and how many rounds failed.
// One round prints each row as it is measured, as ever.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/frmKelvane.h"
#include "db/DBEngine.h"
#include "db/TableDefs.h"
#include "db/postgres/PgHandles.h"
#include "db/postgres/PgSession.h"
#include "db/postgres/PgTableDefs.h"
#include "import/KelvaneState.h"
#include "import/MasterFileRecord.h"
#include "import/OpenAuditFile.h"
#include "import/WindowControls.h"
#include "jet/JetDatabase.h"
#include "jet/JetRows.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kTable = "cProdgrp";
const char* const kSchema =
    "CREATE TABLE cProdgrp (Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE,"
    " LUseDate TEXT COLLATE NOCASE, LastUser TEXT COLLATE NOCASE, ProdGrp TEXT COLLATE NOCASE,"
    " Descr TEXT COLLATE NOCASE);"
    "CREATE INDEX cProdgrp_key ON cProdgrp (ProdGrp);";
const char* const kPassword = "bench-password";

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// When the measured part of a measurement began, on the wall clock and in processor time.
struct Start {
    Clock::time_point wall = Clock::now();
    double cpu = CpuSeconds();
};

// The processor time (user and system, this process's) of the measured part, set by elapsed()
// in the measuring child and handed back beside its seconds.
double measuredCpuSeconds = -1;

// The wall-clock seconds since `since`; notes the processor time too.
double elapsed(const Start& since) {
    measuredCpuSeconds = CpuSeconds() - since.cpu;
    return std::chrono::duration<double>(Clock::now() - since.wall).count();
}

struct Raw {
    sqlite3* db = nullptr;
    Raw(const std::string& path, const std::string& key) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        if (!key.empty()) sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    }
    ~Raw() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg);
        }
    }
};

std::string keyText(long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "PG%07ld", i);
    return buf;
}

// A file with the table and `rows` rows of `account`, built in one transaction.
void makeFile(const std::string& path, const std::string& key, const std::string& account,
              long rows) {
    fs::remove(path);
    Raw r(path, key);
    r.exec(kSchema);
    r.exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(r.db, "INSERT INTO cProdgrp VALUES (?,' ','01012026','SETUP',?,?)", -1, &st,
                       nullptr);
    for (long i = 0; i < rows; ++i) {
        const std::string k = keyText(i);
        // 48 characters: within the Text(50) column of an Access target's cProdgrp.
        const std::string d = "Product group " + k + " described at some length";
        sqlite3_bind_text(st, 1, account.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, d.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    r.exec("COMMIT");
}

// The engine's per-save limit: the same rows, each a prepared INSERT committed on its own.
// At most `limit` records are saved; the rate is of those.
double perSave(const std::string& source, const std::string& target, const std::string& key,
               const char* journal, const char* sync, long limit, long& saved) {
    Raw src(source, key), dst(target, key);
    dst.exec(std::string("PRAGMA journal_mode=") + journal + "; PRAGMA synchronous=" + sync);
    const Start t0;
    sqlite3_stmt* rd = nullptr;
    sqlite3_stmt* wr = nullptr;
    sqlite3_prepare_v2(src.db, "SELECT * FROM cProdgrp WHERE Account = 'SRC'", -1, &rd, nullptr);
    sqlite3_prepare_v2(dst.db, "INSERT INTO cProdgrp VALUES (?,?,?,?,?,?)", -1, &wr, nullptr);
    saved = 0;
    while (saved < limit && sqlite3_step(rd) == SQLITE_ROW) {
        ++saved;
        for (int c = 0; c < 6; ++c) sqlite3_bind_value(wr, c + 1, sqlite3_column_value(rd, c));
        sqlite3_bind_text(wr, 1, "TGT", -1, SQLITE_STATIC);
        if (sqlite3_step(wr) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(dst.db));
        sqlite3_reset(wr);
    }
    sqlite3_finalize(rd);
    sqlite3_finalize(wr);
    const double seconds = elapsed(t0);
    dst.exec("PRAGMA journal_mode=DELETE");
    return seconds;
}

// The set-based ceiling: one statement across an attached database.
double setBased(const std::string& source, const std::string& target, const std::string& key,
                const char* journal, const char* sync) {
    Raw dst(target, key);
    dst.exec(std::string("PRAGMA journal_mode=") + journal + "; PRAGMA synchronous=" + sync);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(dst.db, "ATTACH DATABASE ? AS src KEY ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(dst.db));
    sqlite3_finalize(st);
    dst.exec("SELECT count(*) FROM src.cProdgrp");  // derives the key before the clock starts
    const Start t0;
    dst.exec(
        "INSERT INTO main.cProdgrp SELECT 'TGT', opstatus, LUseDate, LastUser, ProdGrp, Descr"
        " FROM src.cProdgrp WHERE Account = 'SRC'");
    const double seconds = elapsed(t0);
    dst.exec("PRAGMA journal_mode=DELETE");
    return seconds;
}

// A window that draws nothing and is never asked anything.
class NullControls : public kelvane::WindowControls {
public:
    std::string text(kelvane::Control c) const override {
        switch (c) {
            case kelvane::Control::cmboAccountSource:
                return "SRC";
            case kelvane::Control::cmboAccountTarget:
                return "TGT";
            default:
                return {};
        }
    }
    void setText(kelvane::Control, std::string_view) override {}
    bool isTicked(kelvane::Control c) const override {
        return update && c == kelvane::Control::chkTargetUpdate;
    }
    void clearList(kelvane::Control) override {}
    void addItem(kelvane::Control, std::string_view) override {}
    void selectItem(kelvane::Control, int) override {}
    void redraw() override {}
    kelvane::Answer messageBox(std::string_view, kelvane::MessageButtons, kelvane::MessageIcon,
                               std::string_view = {}) override {
        return kelvane::Answer::Yes;
    }
    bool update = false;
};

void openState(kelvane::KelvaneState& state, const std::string& source, const std::string& target,
               const std::string& key, const std::string& folder,
               kelvane::db::AccessOpen access = kelvane::db::AccessOpen::InPlace) {
    const std::string connect = ";PWD=" + key;
    state.engine.emplace();
    state.dbSource = state.engine->OpenDatabase(source, false, false, connect);
    // As a run opens its target: an Access file is written in place.
    state.dbTarget = state.engine->OpenDatabase(kelvane::db::DatabaseName::Parse(target), false,
                                                false, connect, access);
    state.gDBOpen = true;
    state.impFilePath = folder + "/";
    state.LUseDate = "22122026";
    state.LastUser = "BENCH";
    if (!kelvane::OpenAuditFile(state)) throw std::runtime_error("cannot open the audit log");
}

double masterFileRecord(const std::string& source, const std::string& target,
                        const std::string& key, const std::string& folder, bool update,
                        bool insideEngine = true, const char* table = kTable,
                        const char* useDate = "22122026", const char* user = "BENCH") {
    kelvane::KelvaneState state;
    openState(state, source, target, key, folder);
    state.LUseDate = useDate;
    state.LastUser = user;
    state.copyInsideEngine = insideEngine;
    NullControls controls;
    controls.update = update;
    const Start t0;
    if (!kelvane::MasterFileRecord(state, controls, table, 4))
        throw std::runtime_error("MasterFileRecord failed: " + state.failureCause);
    const double seconds = elapsed(t0);
    state.nextFile.close();
    return seconds;
}

double masterFileRecordInWindow(const std::string& source, const std::string& target,
                                const std::string& key, const std::string& folder,
                                bool insideEngine = true) {
    int argc = 1;
    char name[] = "kelvane-bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    kelvane::frmKelvane window;
    window.show();
    QCoreApplication::processEvents();  // shown and painted once, as on a desktop
    kelvane::KelvaneState& state = window.state();
    openState(state, source, target, key, folder);
    window.setText(kelvane::Control::cmboAccountSource, "SRC");
    window.setText(kelvane::Control::cmboAccountTarget, "TGT");
    state.copyInsideEngine = insideEngine;
    const Start t0;
    if (!kelvane::MasterFileRecord(state, window, kTable, 4))
        throw std::runtime_error("MasterFileRecord failed");
    const double seconds = elapsed(t0);
    state.nextFile.close();
    return seconds;
}

struct Result {
    double seconds = -1;
    double cpuSeconds = -1;  // the processor time of the same part
    long peakKiB = 0;
    std::string failure;  // what the work threw, when it did
};

// Runs `work` in a child process: the seconds it reports for its measured part, and the
// child's peak resident memory.
Result measure(const std::function<double()>& work) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double seconds = -1;
        std::string failure;
        try {
            seconds = work();
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) failure = "failed";
            std::fprintf(stderr, "  failed: %s\n", e.what());
        }
        (void)!write(fds[1], &seconds, sizeof seconds);
        (void)!write(fds[1], &measuredCpuSeconds, sizeof measuredCpuSeconds);
        (void)!write(fds[1], failure.data(), failure.size());
        _exit(0);
    }
    close(fds[1]);
    Result r;
    (void)!read(fds[0], &r.seconds, sizeof r.seconds);
    (void)!read(fds[0], &r.cpuSeconds, sizeof r.cpuSeconds);
    char chunk[512];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;)
        r.failure.append(chunk, static_cast<std::size_t>(got));
    close(fds[0]);
    if (r.seconds < 0 && r.failure.empty()) r.failure = "the measuring process ended early";
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.peakKiB = usage.ru_maxrss;
    return r;
}

// The ratioTo of a row that has no reference row: its ratio is not given.
constexpr std::size_t kNoReference = static_cast<std::size_t>(-1);

// One row of the table: what it copies, and one measurement of it with whatever it needs made
// afresh first (its target emptied or filled again).
struct BenchRow {
    BenchRow(std::string name, long copied, std::function<Result()> measureOnce)
        : run(std::move(name)), records(copied), once(std::move(measureOnce)) {}

    std::string run;
    long records = 0;
    std::function<Result()> once;
    // The row of its group, this one or one before it, whose rate its ratio is to.
    std::size_t ratioTo = 0;  // or kNoReference
    // Said after the row, asked after each of its measurements (the last one is shown).
    std::function<std::string()> after;
    // A failed measurement is shown as the row left out with the failure, not as a rate of 0.
    bool leftOutOnFailure = false;
};

// How many times each row is measured (KELVANE_BENCH_ROUNDS, 1 unless set).
int BenchRounds() {
    const char* setting = std::getenv("KELVANE_BENCH_ROUNDS");
    const int rounds = setting ? std::atoi(setting) : 1;
    return std::max(rounds, 1);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void PrintHeader(int rounds) {
    if (rounds == 1) {
        std::printf("%-6s %-10s %-8s %-36s %12s %9s %10s\n", "mode", "file", "N", "run",
                    "records/s", "/ceiling", "peak KiB");
    } else {
        std::printf(
            "%d rounds: seconds and ratio are medians, the ratio of each round's rate to"
            " its reference row's rate in the same round; min-max across rounds\n",
            rounds);
        std::printf("%-6s %-10s %-8s %-36s %12s %9s %10s %9s %17s %13s %9s\n", "mode", "file", "N",
                    "run", "records/s", "/ceiling", "peak KiB", "seconds", "seconds min-max",
                    "ratio min-max", "CPU s");
    }
}

// Measures a group of rows, `rounds` times over: in each round every row once, in order, so
// that a change in the machine's load meets every row alike. One round prints each row as it
// is measured; more print each row's medians and spreads once the rounds are done.
void RunRows(const char* mode, const char* file, long n, const std::vector<BenchRow>& rows,
             int rounds) {
    const std::size_t count = rows.size();
    std::vector<std::vector<Result>> results(count);
    std::vector<std::string> said(count);
    auto rate = [&](std::size_t row, const Result& r) {
        return r.seconds > 0 ? rows[row].records / r.seconds : 0.0;
    };
    // The rate of row's reference row in a round, 0 when there is none.
    auto referenceRate = [&](const BenchRow& row, std::size_t round) {
        if (row.ratioTo == kNoReference) return 0.0;
        return rate(row.ratioTo, results[row.ratioTo][round]);
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < count; ++i) {
            const BenchRow& row = rows[i];
            const Result r = row.once();
            results[i].push_back(r);
            said[i] = row.after ? row.after() : std::string();
            if (rounds > 1) continue;
            if (!r.failure.empty() && row.leftOutOnFailure) {
                std::printf("%-6s %-10s %-8ld %-36s left out: %s\n", mode, file, n, row.run.c_str(),
                            r.failure.c_str());
                std::fflush(stdout);
                continue;
            }
            const double reference = referenceRate(row, 0);
            char ratio[16] = "-";
            if (reference > 0) std::snprintf(ratio, sizeof ratio, "%.3f", rate(i, r) / reference);
            std::printf("%-6s %-10s %-8ld %-36s %12.0f %9s %10ld%s%s\n", mode, file, n,
                        row.run.c_str(), rate(i, r), ratio, r.peakKiB, said[i].empty() ? "" : "  ",
                        said[i].c_str());
            std::fflush(stdout);
        }
    }
    if (rounds == 1) return;
    for (std::size_t i = 0; i < count; ++i) {
        const BenchRow& row = rows[i];
        std::vector<double> seconds, ratios, cpuSeconds;
        long peak = 0;
        int failed = 0;
        std::string failure;
        for (int round = 0; round < rounds; ++round) {
            const Result& r = results[i][static_cast<std::size_t>(round)];
            if (!r.failure.empty() || r.seconds <= 0) {
                if (failure.empty()) failure = r.failure.empty() ? "no time measured" : r.failure;
                ++failed;
                continue;
            }
            seconds.push_back(r.seconds);
            cpuSeconds.push_back(r.cpuSeconds);
            peak = std::max(peak, r.peakKiB);
            const double reference = referenceRate(row, static_cast<std::size_t>(round));
            if (reference > 0) ratios.push_back(rate(i, r) / reference);
        }
        if (failed > 0) {
            std::printf("%-6s %-10s %-8ld %-36s left out: %s (%d of %d rounds failed)\n", mode,
                        file, n, row.run.c_str(), failure.c_str(), failed, rounds);
            continue;
        }
        const double median = Median(seconds);
        const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
        char ratio[16] = "-", ratioSpread[32] = "-";
        if (!ratios.empty()) {
            const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
            std::snprintf(ratio, sizeof ratio, "%.3f", Median(ratios));
            std::snprintf(ratioSpread, sizeof ratioSpread, "%.3f-%.3f", *low, *high);
        }
        char secondsSpread[40];
        std::snprintf(secondsSpread, sizeof secondsSpread, "%.4f-%.4f", *fastest, *slowest);
        std::printf("%-6s %-10s %-8ld %-36s %12.0f %9s %10ld %9.4f %17s %13s %9.4f%s%s\n", mode,
                    file, n, row.run.c_str(), row.records / median, ratio, peak, median,
                    secondsSpread, ratioSpread, Median(cpuSeconds), said[i].empty() ? "" : "  ",
                    said[i].c_str());
    }
    std::fflush(stdout);
}

// A folder as on a network share: `real` mounted with bindfs at `at`.
class ShareMount {
public:
    ShareMount(const fs::path& real, const fs::path& at) : at_(at) {
        fs::create_directories(real);
        fs::create_directories(at);
        const std::string command =
            "bindfs '" + real.string() + "' '" + at.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            why_ = "bindfs could not mount (no FUSE here?)";
            return;
        }
        struct statfs st;
        if (statfs(at.c_str(), &st) != 0 || static_cast<unsigned long>(st.f_type) != 0x65735546) {
            why_ = "the bindfs mount is not a FUSE file system";
            return;
        }
        mounted_ = true;
    }
    ~ShareMount() { unmount(); }
    void unmount() {
        if (!mounted_) return;
        mounted_ = false;
        const std::string command = "fusermount -u '" + at_.string() + "' 2>/dev/null";
        (void)!std::system(command.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// The test server's databases: made for the bench, dropped again when it ends.
class ServerDatabases {
public:
    ServerDatabases() {
        const char* info = std::getenv("KELVANE_PG_TEST");
        if (!info || !*info) {
            why_ = "KELVANE_PG_TEST names no server (scripts/bench starts one)";
            return;
        }
        const char* pw = std::getenv("KELVANE_PG_TEST_PASSWORD");
        info_ = info;
        password_ = pw ? pw : "";
        const char* keys[] = {"dbname", "password", nullptr};
        const char* values[] = {info_.c_str(), password_.c_str(), nullptr};
        admin_.reset(PQconnectdbParams(keys, values, 1));
        if (PQstatus(admin_.get()) != CONNECTION_OK) {
            why_ = std::string("the server did not take the connection: ") +
                   PQerrorMessage(admin_.get());
            admin_.reset();
            return;
        }
        const std::string stem = "kelvane_bench_" + std::to_string(getpid());
        for (const char* which : {"source", "target"}) {
            const std::string name = stem + "_" + which;
            kelvane::db::postgres::PgResultHandle r(PQexec(
                admin_.get(),
                ("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'").c_str()));
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
                why_ = std::string("CREATE DATABASE failed: ") + PQerrorMessage(admin_.get());
                return;
            }
            made_.push_back(name);
        }
    }
    ~ServerDatabases() {
        for (const std::string& name : made_) {
            kelvane::db::postgres::PgResultHandle r(PQexec(
                admin_.get(), ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
        }
    }
    bool ready() const { return made_.size() == 2; }
    const std::string& why() const { return why_; }
    // A later keyword wins in libpq's keyword form.
    std::string source() const { return info_ + " dbname=" + made_[0]; }
    std::string target() const { return info_ + " dbname=" + made_[1]; }
    const std::string& password() const { return password_; }

private:
    std::string info_, password_, why_;
    kelvane::db::postgres::PgConnHandle admin_;
    std::vector<std::string> made_;
};

const char* const kServerColumns[] = {"Account",  "opstatus", "LUseDate",
                                      "LastUser", "ProdGrp",  "Descr"};

// The bench's table in a server database, made anew as the engine makes a file's table
// (case-blind text columns, the hidden key), with the file's index, and `rows` rows of
// `account`.
void makeServerTable(const std::string& name, const std::string& password, const char* table,
                     const std::string& account, long rows) {
    namespace pg = kelvane::db::postgres;
    const auto session = pg::PgSession::Open(name, password);
    const std::string quoted = std::string("\"") + table + "\"";
    session->exec("DROP TABLE IF EXISTS " + quoted);
    std::vector<pg::PgField> fields;
    std::string columns;
    for (const char* c : kServerColumns) {
        fields.push_back({c, kelvane::db::FieldType::Text, {}, true});
        columns += std::string(columns.empty() ? "\"" : ", \"") + c + "\"";
    }
    pg::CreateTable(*session, table, fields);
    session->exec("CREATE INDEX ON " + quoted + " (\"ProdGrp\")");
    session->run(
        "INSERT INTO " + quoted + " (" + columns +
            ") SELECT $1, ' ', '01012026', 'SETUP', 'PG' || lpad(g::text, 7, '0'), "
            "'Product group PG' || lpad(g::text, 7, '0') || "
            "' with a description of some length' FROM generate_series(1, $2::bigint) g",
        {kelvane::db::Value(account), kelvane::db::Value(static_cast<std::int64_t>(rows))});
    session->exec("VACUUM ANALYZE " + quoted);
}

// The server's set-based copy: the source's rows, put in the target database beside the
// target table, copied into it by one statement.
double serverSetBased(const std::string& target, const std::string& password) {
    namespace pg = kelvane::db::postgres;
    const auto session = pg::PgSession::Open(target, password);
    const Start t0;
    session->run(
        "INSERT INTO \"cProdgrp\" (\"Account\", opstatus, \"LUseDate\", \"LastUser\", "
        "\"ProdGrp\", \"Descr\") SELECT 'TGT', opstatus, \"LUseDate\", \"LastUser\", "
        "\"ProdGrp\", \"Descr\" FROM \"BenchSource\" WHERE \"Account\" = 'SRC'");
    return elapsed(t0);
}

struct Mode {
    const char* name;
    fs::path folder;
    const char* journal;
    const char* sync;
    long perSaveLimit;  // records the per-save limit saves at most (a share is slow)
};

// cProduct as the complaint system's Access target holds it, in a Kelvane file: the same
// columns and the same indexes (the primary key on Account and ProdCode, and ProdCode,
// Account, ProdGrp and Price alone), so that the Kelvane copy does the index work the Access
// copy does.
const char* const kProductTable = "cProduct";
const char* const kProductSchema =
    "CREATE TABLE cProduct (Account TEXT COLLATE NOCASE, opstatus TEXT COLLATE NOCASE,"
    " LUseDate TEXT COLLATE NOCASE, LastUser TEXT COLLATE NOCASE, ProdCode TEXT COLLATE NOCASE,"
    " ProdGrp TEXT COLLATE NOCASE, Descr TEXT COLLATE NOCASE, Price REAL, Launched TEXT);"
    "CREATE UNIQUE INDEX cProduct_PrimaryKey ON cProduct (Account, ProdCode);"
    "CREATE INDEX cProduct_ProdCode ON cProduct (ProdCode);"
    "CREATE INDEX cProduct_Account ON cProduct (Account);"
    "CREATE INDEX cProduct_ProdGrp ON cProduct (ProdGrp);"
    "CREATE INDEX cProduct_Price ON cProduct (Price);";
const char* const kJetTarget = KELVANE_JET_DATA "/complaints/complaints-target-jet4.mdb";

// A Kelvane file with cProduct and `rows` products of `account`, built in one transaction.
void makeProductFile(const std::string& path, const std::string& account, long rows,
                     const char* describedAs = "Product", double priceOffset = 0.25) {
    fs::remove(path);
    Raw r(path, "");
    r.exec(kProductSchema);
    r.exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(r.db, "INSERT INTO cProduct VALUES (?,' ','01012026','SETUP',?,?,?,?,NULL)",
                       -1, &st, nullptr);
    for (long i = 0; i < rows; ++i) {
        const std::string k = keyText(i);
        char group[16], d[64];
        std::snprintf(group, sizeof group, "G%ld", i % 40);
        std::snprintf(d, sizeof d, "%s %s of some length", describedAs, k.c_str());
        sqlite3_bind_text(st, 1, account.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, group, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, d, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 5, static_cast<double>(i % 997) + priceOffset);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    r.exec("COMMIT");
}

// A fresh copy of the complaint system's Access target at `path`, nothing left beside it.
void copyJetTarget(const std::string& path) {
    for (const char* ending : {"", ".ldb", "-journal"}) fs::remove(path + ending);
    fs::copy_file(kJetTarget, path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

// What kelvane-check says of the Access file, how many rows of cProduct it holds of the target
// account and how many of them hold the last run's descriptions, read by the reader straight
// from its pages.
std::string checkFile(const std::string& path) {
    const std::string command =
        std::string("'") + KELVANE_CHECK_EXE + "' '" + path + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::string said =
        status == 0 ? "kelvane-check OK"
                    : "kelvane-check NOT OK (exit " + std::to_string(WEXITSTATUS(status)) + ")";
    try {
        const kelvane::jet::JetDatabase file(path);
        long held = 0, current = 0;
        file.rows(file.table(kProductTable))
            .forEach([&](std::span<const kelvane::jet::JetField> f) {
                if (f.size() < 7 || f[0].bytes != "TGT") return;
                ++held;
                if (f[6].bytes.starts_with("Product ")) ++current;
            });
        said += ", " + std::to_string(held) + " rows of TGT, " + std::to_string(current) +
                " of them this run's";
    } catch (const std::exception& e) {
        said += std::string(", not read: ") + e.what();
    }
    return said;
}

// The Access rows: each copy into the Access file beside the same copy into a Kelvane file.
void jetRows(const std::vector<long>& sizes, const fs::path& folder,
             const std::function<bool(const char*)>& wanted, int rounds) {
    const std::string dir = folder.string();
    const std::string source = (folder / "products.sqlite").string();
    const std::string older = (folder / "older-products.sqlite").string();
    const std::string kelvaneTarget = (folder / "products-target.sqlite").string();
    const std::string jetTarget = (folder / "complaints-target.mdb").string();
    for (long n : sizes) {
        makeProductFile(source, "SRC", n);
        // What update mode finds: the same keys with other descriptions, prices and stamps,
        // put into either target by a plain run, so that every record is written over.
        makeProductFile(older, "SRC", n, "Older", 1.5);
        struct Pair {
            const char* run;
            bool update;
        };
        for (const Pair& pair : {Pair{"plain", false}, Pair{"update, all found", true}}) {
            const std::string kelvaneRun = std::string("Kelvane file, ") + pair.run;
            const std::string jetRun = std::string("Access file, ") + pair.run;
            if (!wanted(kelvaneRun.c_str()) && !wanted(jetRun.c_str())) continue;
            // A run into `target`: for update mode after the older records are put there.
            auto copyInto = [&, update = pair.update](const std::string& target) {
                if (update) {
                    const Result first = measure([&] {
                        return masterFileRecord(older, target, "", dir, false, true, kProductTable,
                                                "01011999", "OLDER");
                    });
                    if (!first.failure.empty()) return first;
                }
                return measure([&] {
                    return masterFileRecord(source, target, "", dir, update, true, kProductTable);
                });
            };
            std::vector<BenchRow> rows;
            if (wanted(kelvaneRun.c_str())) {
                rows.push_back({kelvaneRun, n, [&] {
                                    makeProductFile(kelvaneTarget, "OTHER", 0);
                                    return copyInto(kelvaneTarget);
                                }});
            }
            if (wanted(jetRun.c_str())) {
                BenchRow jet{jetRun, n, [&] {
                                 copyJetTarget(jetTarget);
                                 return copyInto(jetTarget);
                             }};
                jet.ratioTo = rows.empty() ? kNoReference : 0;
                jet.after = [&] { return checkFile(jetTarget); };
                jet.leftOutOnFailure = true;
                rows.push_back(std::move(jet));
            }
            RunRows("jet", "plain", n, rows, rounds);
        }
    }
    for (const std::string& path : {source, older, kelvaneTarget, jetTarget}) fs::remove(path);
    fs::remove(folder / "Import.Aud");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<long> sizes = {1000, 10000, 100000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    }
    const char* onlySetting = std::getenv("KELVANE_BENCH_ONLY");
    const std::string only = onlySetting ? onlySetting : "";
    const char* modesSetting = std::getenv("KELVANE_BENCH_MODES");
    const std::string modeList = modesSetting ? std::string(",") + modesSetting + "," : "";
    auto modeWanted = [&](const char* mode) {
        return modeList.empty() ||
               modeList.find(std::string(",") + mode + ",") != std::string::npos;
    };
    const fs::path dir = fs::temp_directory_path() / ("kelvane-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);

    std::vector<Mode> modes = {{"local", dir / "local", "WAL", "NORMAL", 1L << 40}};
    fs::create_directories(modes[0].folder);
    ShareMount share(dir / "share-real", dir / "share");
    if (share.mounted())
        modes.push_back({"share", dir / "share", "DELETE", "FULL", 2000});
    else
        std::printf("share runs left out: %s\n", share.why().c_str());

    const int rounds = BenchRounds();
    PrintHeader(rounds);
    auto wanted = [&](const char* run) {
        return only.empty() || std::string(run).find(only) != std::string::npos;
    };
    for (const Mode& mode : modes) {
        if (!modeWanted(mode.name)) continue;
        const std::string folder = mode.folder.string();
        const std::string source = (mode.folder / "source.mdb").string();
        const std::string target = (mode.folder / "target.mdb").string();
        for (const std::string& key : {std::string(), std::string(kPassword)}) {
            const char* kind = key.empty() ? "plain" : "encrypted";
            for (long n : sizes) {
                makeFile(source, key, "SRC", n);
                // A row copying into `target` made anew with `rows` records of `account`.
                auto into = [&](std::string run, long records, const char* account, long rows,
                                std::function<double()> work) {
                    return BenchRow{std::move(run), records, [&, account, rows, work] {
                                        makeFile(target, key, account, rows);
                                        return measure(work);
                                    }};
                };
                std::vector<BenchRow> table;
                table.push_back(into("INSERT ... SELECT (attached)", n, "OTHER", 0, [&] {
                    return setBased(source, target, key, mode.journal, mode.sync);
                }));
                if (wanted("per-save limit")) {
                    const long records = std::min(n, mode.perSaveLimit);
                    table.push_back(into(
                        std::string("per-save limit (") + mode.journal + ", " + mode.sync + ")",
                        records, "OTHER", 0, [&, records] {
                            long saved = 0;
                            return perSave(source, target, key, mode.journal, mode.sync, records,
                                           saved);
                        }));
                }
                if (wanted("MasterFileRecord plain")) {
                    table.push_back(into("MasterFileRecord plain", n, "OTHER", 0, [&] {
                        return masterFileRecord(source, target, key, folder, false);
                    }));
                }
                if (wanted("MasterFileRecord plain, record by record")) {
                    table.push_back(
                        into("MasterFileRecord plain, record by record", n, "OTHER", 0, [&] {
                            return masterFileRecord(source, target, key, folder, false, false);
                        }));
                }
                if (wanted("MasterFileRecord update, all found")) {
                    table.push_back(into("MasterFileRecord update, all found", n, "TGT", n, [&] {
                        return masterFileRecord(source, target, key, folder, true);
                    }));
                }
                if (wanted("MasterFileRecord update, none found")) {
                    table.push_back(into("MasterFileRecord update, none found", n, "OTHER", 0, [&] {
                        return masterFileRecord(source, target, key, folder, true);
                    }));
                }
                // An Access (Jet 4) target written in place: the complaint system's own file,
                // its cProdgrp with a primary key and two indexes.
                const std::string jetTarget = (mode.folder / "target-jet.mdb").string();
                if (key.empty() && wanted("MasterFileRecord plain, into Access")) {
                    table.push_back({"MasterFileRecord plain, into Access", n, [&] {
                                         fs::copy_file(KELVANE_JET_TARGET, jetTarget,
                                                       fs::copy_options::overwrite_existing);
                                         return measure([&] {
                                             return masterFileRecord(source, jetTarget, key, folder,
                                                                     false);
                                         });
                                     }});
                    // The same file again, right after the row above in every round: every
                    // record is found and written over.
                    table.push_back({"MasterFileRecord update, into Access", n, [&] {
                                         return measure([&] {
                                             return masterFileRecord(source, jetTarget, key, folder,
                                                                     true);
                                         });
                                     }});
                }
                if (wanted("MasterFileRecord plain, Qt window")) {
                    table.push_back(into("MasterFileRecord plain, Qt window", n, "OTHER", 0, [&] {
                        return masterFileRecordInWindow(source, target, key, folder);
                    }));
                }
                // The window over the record-by-record copy: what it pays per record.
                if (wanted("MasterFileRecord plain, record by record, Qt window")) {
                    table.push_back(into(
                        "MasterFileRecord plain, record by record, Qt window", n, "OTHER", 0, [&] {
                            return masterFileRecordInWindow(source, target, key, folder, false);
                        }));
                }
                RunRows(mode.name, kind, n, table, rounds);
                fs::remove(jetTarget);
            }
        }
        fs::remove(source);
        fs::remove(target);
    }
    share.unmount();

    if (modeWanted("jet")) {
        std::printf(
            "jet: cProduct into a copy of the complaint target (Access, 5 indexes); an "
            "Access row's ratio is to the Kelvane file row above it\n");
        jetRows(sizes, modes[0].folder, wanted, rounds);
    }

    std::optional<ServerDatabases> server;
    if (modeWanted("server")) server.emplace();
    if (server && !server->ready()) {
        std::printf("server runs left out: %s\n", server->why().c_str());
    } else if (server) {
        const std::string folder = modes[0].folder.string();
        const std::string source = server->source();
        const std::string target = server->target();
        const std::string& password = server->password();
        for (long n : sizes) {
            // A row copying into the target table made anew with `rows` records of `account`.
            auto into = [&](const char* run, const char* account, long rows,
                            std::function<double()> work) {
                return BenchRow{run, n, [&, account, rows, work] {
                                    makeServerTable(target, password, kTable, account, rows);
                                    return measure(work);
                                }};
            };
            try {
                makeServerTable(source, password, kTable, "SRC", n);
                makeServerTable(target, password, "BenchSource", "SRC", n);
                std::vector<BenchRow> table;
                table.push_back(into("INSERT ... SELECT (on the server)", "OTHER", 0,
                                     [&] { return serverSetBased(target, password); }));
                if (wanted("MasterFileRecord plain")) {
                    table.push_back(into("MasterFileRecord plain", "OTHER", 0, [&] {
                        return masterFileRecord(source, target, password, folder, false);
                    }));
                }
                if (wanted("MasterFileRecord update, all found")) {
                    table.push_back(into("MasterFileRecord update, all found", "TGT", n, [&] {
                        return masterFileRecord(source, target, password, folder, true);
                    }));
                }
                if (wanted("MasterFileRecord update, none found")) {
                    table.push_back(into("MasterFileRecord update, none found", "OTHER", 0, [&] {
                        return masterFileRecord(source, target, password, folder, true);
                    }));
                }
                RunRows("server", "socket", n, table, rounds);
            } catch (const std::exception& e) {
                std::printf("server runs stopped: %s\n", e.what());
                break;
            }
        }
    }
    fs::remove_all(dir);
    return 0;
}
