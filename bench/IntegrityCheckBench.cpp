// What the check of a target costs before a run writes to it, on targets of about 100 MB,
// plain and encrypted: the engine's integrity check of the whole file, against the check of
// the tables a run writes (their indexes against their rows), for a run that copies products
// alone and for one that copies every category. Two targets: one whose bytes are all product
// records, and one where they are a quarter and the rest is in a table no run writes (as the
// complaint records themselves are). Each figure is the best of three.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/DBEngine.h"
#include "db/Database.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPassword = "bench-password";

std::string schema() {
    std::ifstream in(KELVANE_SCHEMA_SQL);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

// `productRows` in each of cProdgrp and cProduct, `otherRows` in a table no run writes.
void makeTarget(const std::string& path, const std::string& key, long productRows, long otherRows) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (!key.empty()) sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    const std::string rows = std::to_string(productRows);
    exec(db, schema() +
                 "CREATE TABLE cComplaint (Account TEXT COLLATE NOCASE, CompNo INTEGER, "
                 "Details TEXT COLLATE NOCASE);"
                 "CREATE INDEX cComplaint_key ON cComplaint (CompNo);"
                 "BEGIN;" +
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 rows +
                 ") INSERT INTO cProdgrp SELECT 'ACC' || (i % 50), ' ', '01012020', 'user', "
                 "'K' || i, 'Product group description number ' || i || ' with some text' "
                 "FROM n;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 rows +
                 ") INSERT INTO cProduct SELECT 'ACC' || (i % 50), ' ', '01012020', 'user', "
                 "'P' || i, 'K' || (i % 1000), 'Product description number ' || i, i * 0.5 "
                 "FROM n;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(otherRows) +
                 ") INSERT INTO cComplaint SELECT 'ACC' || (i % 50), i, 'The details of "
                 "complaint ' || i || ', as the customer gave them on the telephone' FROM n;"
                 "COMMIT;");
    sqlite3_close(db);
}

template <class Work>
double best(Work work) {
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

}  // namespace

int main() {
    const fs::path folder =
        fs::temp_directory_path() / ("kelvane-check-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::vector<std::string> products = {"cSetSea2", "ccaccnts", "cProdgrp", "cProduct"};
    const std::vector<std::string> every = {
        "cSetSea2", "ccaccnts", "cProdgrp", "cProduct", "csubgrp", "ccGroup", "csubsafe",
        "ccSafety", "ccSource", "cFrom",    "cExtact",  "cIntact", "cManufac"};
    struct Layout {
        const char* name;
        long productRows, otherRows;
    };
    const Layout layouts[] = {{"products only", 480000, 0}, {"products 1/4", 120000, 700000}};
    std::printf("%-14s %-10s %6s %9s %15s %13s %16s\n", "target", "file", "MB", "open (s)",
                "whole file (s)", "products (s)", "every table (s)");
    for (const Layout& layout : layouts)
        for (const std::string key : {"", kPassword}) {
            const std::string path =
                (folder / (key.empty() ? "plain.mdb" : "encrypted.mdb")).string();
            fs::remove(path);
            makeTarget(path, key, layout.productRows, layout.otherRows);
            kelvane::db::DBEngine engine;
            const std::string connect = ";PWD=" + key;
            const double open =
                best([&] { engine.OpenDatabase(path, false, false, connect).Close(); });
            sqlite3* raw = nullptr;
            sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
            if (!key.empty()) sqlite3_key(raw, key.data(), static_cast<int>(key.size()));
            const double whole = best([&] { exec(raw, "PRAGMA integrity_check"); });
            sqlite3_close(raw);
            auto db = engine.OpenDatabase(path, false, false, connect);
            const double some = best([&] { db.CheckTables(products); });
            const double all = best([&] { db.CheckTables(every); });
            db.Close();
            std::printf("%-14s %-10s %6.1f %9.2f %15.2f %13.2f %16.2f\n", layout.name,
                        key.empty() ? "plain" : "encrypted",
                        static_cast<double>(fs::file_size(path)) / 1e6, open, whole, some, all);
        }
    fs::remove_all(folder);
    return 0;
}
