// Measures a recordset walk of the PostgreSQL engine over the socket: the rows of one account
// read through PgKeyedRows in order (the import's walk over its source, and update mode's
// first walk over its target), and the same rows then sought one by one by their place and
// edited, in batches of 1000 saves sent as the import's batches are (update mode's second
// pass). Beside them, the same rows read by one plain SELECT, the floor that any walk is
// measured against. Each measurement runs in a child process of its own, so its peak resident
// memory is its own.
//
// The server is the one that KELVANE_PG_TEST names (connection info, with the password in
// KELVANE_PG_TEST_PASSWORD), as scripts/pg-server exports it; without it the runs are left out.
//   kelvane-pg-walk-bench [N ...]     (default: 100000 rows)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/TableSelect.h"
#include "db/postgres/PgHandles.h"
#include "db/postgres/PgKeyedRows.h"
#include "db/postgres/PgSession.h"

using Clock = std::chrono::steady_clock;
using kelvane::db::Value;
namespace pg = kelvane::db::postgres;

namespace {

double elapsed(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

pg::PgConnHandle connect(const std::string& info, const std::string& password) {
    const char* keys[] = {"dbname", "password", nullptr};
    const char* values[] = {info.c_str(), password.c_str(), nullptr};
    pg::PgConnHandle conn(PQconnectdbParams(keys, values, 1));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("bench server: ") + PQerrorMessage(conn.get()));
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

void exec(PGconn* conn, const std::string& sql) {
    pg::PgResultHandle r(PQexec(conn, sql.c_str()));
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQerrorMessage(conn));
}

// The table of the import bench, keyed by its product group, with `rows` rows of account SRC
// and as many of another account between them.
void makeTable(PGconn* conn, long rows) {
    exec(conn, "DROP TABLE IF EXISTS \"cProdgrp\"");
    exec(conn,
         "CREATE TABLE \"cProdgrp\" (\"Account\" text, opstatus text, \"LUseDate\" text, "
         "\"LastUser\" text, \"ProdGrp\" text PRIMARY KEY, \"Descr\" text)");
    exec(conn,
         "INSERT INTO \"cProdgrp\" SELECT CASE WHEN g % 2 = 0 THEN 'SRC' ELSE 'OTHER' END, ' ', "
         "'01012026', 'SETUP', 'PG' || lpad(g::text, 7, '0'), "
         "'Product group PG' || lpad(g::text, 7, '0') || ' with a description of some length' "
         "FROM generate_series(0, " +
             std::to_string(2 * rows - 1) + ") g");
    exec(conn, "VACUUM ANALYZE \"cProdgrp\"");
}

const char* const kAccountRows = "select * from cProdgrp where ucase(Account) = ucase(?)";

std::unique_ptr<pg::PgKeyedRows> openRows(const std::shared_ptr<pg::PgSession>& session,
                                          std::vector<std::string>& names) {
    const auto query = kelvane::db::detail::ParseTableSelect(kAccountRows);
    if (!query) throw std::runtime_error("not a one-table query");
    auto rows = pg::PgKeyedRows::open(session, *query, {Value("SRC")}, names);
    if (!rows) throw std::runtime_error("the table is not read by key");
    return rows;
}

// One SELECT of every row of the account: what the rows cost without a walk.
double oneSelect(const std::string& info, const std::string& password, long& seen) {
    const auto session = pg::PgSession::Open(info, password);
    const auto t0 = Clock::now();
    const pg::PgResult r = session->query(kAccountRows, {Value("SRC")});
    std::vector<Value> row;
    for (int i = 0; i < r.rows(); ++i) {
        row.clear();
        for (int c = 0; c < r.columns(); ++c) row.push_back(r.value(i, c));
    }
    seen = r.rows();
    return elapsed(t0);
}

double walk(const std::string& info, const std::string& password, long& seen) {
    const auto session = pg::PgSession::Open(info, password);
    const auto t0 = Clock::now();
    std::vector<std::string> names;
    auto rows = openRows(session, names);
    std::vector<Value> row;
    seen = 0;
    for (rows->first(); !rows->atEnd(); rows->next()) {
        if (rows->read(row)) ++seen;
    }
    return elapsed(t0);
}

// Update mode's pattern: one walk for the places, then each row sought, read and edited.
double seekAndEdit(const std::string& info, const std::string& password, long& seen) {
    const auto session = pg::PgSession::Open(info, password);
    const auto t0 = Clock::now();
    std::vector<std::string> names;
    auto rows = openRows(session, names);
    std::vector<Value> row;
    std::vector<std::int64_t> places;
    for (rows->first(); !rows->atEnd(); rows->next()) {
        if (rows->read(row)) places.push_back(rows->position());
    }
    std::vector<bool> set(names.size(), false);
    set[3] = true;  // LastUser
    seen = 0;
    std::size_t at = 0;
    while (at < places.size()) {
        session->beginBatch(true);
        for (int i = 0; i < 1000 && at < places.size(); ++i, ++at) {
            rows->seek(places[at]);
            if (!rows->read(row)) throw std::runtime_error("a row went missing");
            row[3] = Value("BENCH");
            if (rows->update(row, set)) ++seen;
        }
        session->commitBatch();
    }
    return elapsed(t0);
}

struct Result {
    double seconds = -1;
    long rows = 0;
    long peakKiB = 0;
};

// Runs `work` in a child process: the seconds it reports, the rows it saw, and the child's
// peak resident memory.
Result measure(const std::function<double(long&)>& work) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double out[2] = {-1, 0};
        try {
            long seen = 0;
            out[0] = work(seen);
            out[1] = static_cast<double>(seen);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "  failed: %s\n", e.what());
        }
        (void)!write(fds[1], out, sizeof out);
        _exit(0);
    }
    close(fds[1]);
    double in[2] = {-1, 0};
    (void)!read(fds[0], in, sizeof in);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {in[0], static_cast<long>(in[1]), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes = {100000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    }
    const char* server = std::getenv("KELVANE_PG_TEST");
    if (!server || !*server) {
        std::printf("PostgreSQL walk runs left out: KELVANE_PG_TEST names no server\n");
        return 0;
    }
    const char* onlySetting = std::getenv("KELVANE_BENCH_ONLY");
    const std::string only = onlySetting ? onlySetting : "";
    const char* pw = std::getenv("KELVANE_PG_TEST_PASSWORD");
    const std::string password = pw ? pw : "";
    const std::string database = "kelvane_bench_" + std::to_string(getpid());
    try {
        pg::PgConnHandle admin = connect(server, password);
        exec(admin.get(), "CREATE DATABASE " + database + " TEMPLATE template0 ENCODING 'UTF8'");
        // A later keyword wins in libpq's keyword form.
        const std::string info = std::string(server) + " dbname=" + database;
        {
            pg::PgConnHandle direct = connect(info, password);
            std::printf("%-8s %-34s %10s %12s %10s\n", "N", "PostgreSQL walk (socket)", "seconds",
                        "rows/s", "peak KiB");
            for (long n : sizes) {
                makeTable(direct.get(), n);
                auto row = [&](const char* run, const Result& r) {
                    std::printf("%-8ld %-34s %10.3f %12.0f %10ld\n", n, run, r.seconds,
                                r.seconds > 0 ? r.rows / r.seconds : 0.0, r.peakKiB);
                    std::fflush(stdout);
                };
                using Run = double (*)(const std::string&, const std::string&, long&);
                const std::pair<const char*, Run> runs[] = {
                    {"one SELECT of the rows", oneSelect},
                    {"PgKeyedRows walk", walk},
                    {"walk, then seek + edit each", seekAndEdit},
                };
                for (const auto& [name, run] : runs) {
                    if (!only.empty() && std::string(name).find(only) == std::string::npos)
                        continue;
                    row(name,
                        measure([&, run = run](long& seen) { return run(info, password, seen); }));
                }
            }
        }
        exec(admin.get(), "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PostgreSQL walk bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
