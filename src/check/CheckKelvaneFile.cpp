/*
 * Opens a SQLite file read-only, with a key where it is encrypted, and turns what the engine says
 * about it into a CheckReport. The header decides whether a key is needed, the key is set before
 * the first statement, and listing the tables is the first read that shows whether it fits.
 * Failures up to there throw UnreadableFile; later ones become faults and the check goes on.
 */
#include "CheckKelvaneFile.h"

#include <sqlite3.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string_view>

namespace kelvane::check {

namespace {

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// A pragma or a count takes no bound table name: it goes in as a quoted identifier.
std::string quotedName(std::string_view name) {
    // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
    // early.
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// The comparison covers 16 bytes, the closing zero included, hence the explicit length. A file
// that is missing or shorter compares unequal and is treated as encrypted.
bool plainHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    return std::string(head, static_cast<std::size_t>(in.gcount())) ==
           std::string("SQLite format 3\0", 16);
}

// Runs `sql`, calling `row` with each row's statement; false with the engine's text in
// `fault` when it fails.
template <class Row>
bool each(sqlite3* db, const std::string& sql, Row&& row, std::string& fault) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        fault = sqlite3_errmsg(db);
        return false;
    }
    // Finalizes the statement on every way out, also when `row` throws.
    const Statement statement(raw);
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) return true;
        // Rows handed over before the failure are not taken back, so a caller may hold part of a
        // result when this returns false.
        if (rc != SQLITE_ROW) {
            fault = sqlite3_errmsg(db);
            return false;
        }
        row(raw);
    }
}

std::string text(sqlite3_stmt* s, int column) {
    // The text is copied because SQLite's pointer lasts only until the next step. NULL becomes an
    // empty string.
    const auto* t = sqlite3_column_text(s, column);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
             : std::string();
}

}  // namespace

CheckReport CheckKelvaneFile(const std::string& path, const std::string& password) {
    CheckReport report;
    report.file = path;
    report.kind = "Kelvane database file";
    const bool encrypted = !plainHeader(path);
    if (encrypted && password.empty())
        throw UnreadableFile(quoted(path) +
                             " is encrypted or is not a database (no database password is set)");

    // Read-only, the file opened by name: the check never writes to it.
    sqlite3* raw = nullptr;
    // SQLite can hand out a handle even when opening fails, so db takes it over before rc is
    // looked at; it is null only when memory ran out.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const Database db(raw);
    if (rc != SQLITE_OK)
        throw UnreadableFile(quoted(path) + " cannot be opened (" +
                             (raw ? sqlite3_errmsg(raw) : "out of memory") + ")");
    if (encrypted &&
        sqlite3_key(raw, password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        throw UnreadableFile(quoted(path) + " cannot be opened (" + sqlite3_errmsg(raw) + ")");
    std::string fault;
    std::vector<std::string> tables;
    // An underscore is a wildcard in LIKE. Without the escape a table named sqlitedata would be
    // left out along with SQLite's own.
    if (!each(
            raw,
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
            "ESCAPE '\\' ORDER BY rowid",
            [&](sqlite3_stmt* s) { tables.push_back(text(s, 0)); }, fault)) {
        // The low byte of an extended code is the primary one: 266, a read error, & 0xFF gives 10,
        // SQLITE_IOERR. A wrong key shows only here, since setting it reads nothing from the file.
        if (encrypted && (sqlite3_extended_errcode(raw) & 0xFF) == SQLITE_NOTADB)
            throw UnreadableFile(quoted(path) +
                                 ": wrong database password, or the file is not a database");
        throw UnreadableFile(quoted(path) + " is not a database or is damaged (" + fault + ")");
    }

    if (!each(
            raw, "PRAGMA integrity_check",
            [&](sqlite3_stmt* s) {
                const std::string line = text(s, 0);
                // A sound file gives the single row "ok"; otherwise each row describes one problem
                // and becomes one fault.
                if (line != "ok") report.faults.push_back("The engine's integrity check: " + line);
            },
            fault))
        report.faults.push_back("The engine's integrity check cannot run: " + fault);

    for (const std::string& name : tables) {
        TableSummary table;
        table.name = name;
        // If the count fails, the table is still listed below, with foundRows left as it was.
        if (!each(
                raw, "SELECT count(*) FROM " + quotedName(name),
                [&](sqlite3_stmt* s) {
                    table.foundRows = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
                },
                fault))
            report.faults.push_back("Table '" + name + "': its rows cannot be counted: " + fault);
        // One row per index, including those SQLite makes itself for UNIQUE and PRIMARY KEY.
        if (!each(
                raw, "PRAGMA index_list(" + quotedName(name) + ")",
                [&](sqlite3_stmt*) { ++table.indexes; }, fault))
            report.faults.push_back("Table '" + name + "': its indexes cannot be listed: " + fault);
        // storedRows is not set, as SQLite keeps no row count in a table's definition to compare
        // with.
        report.tables.push_back(std::move(table));
    }
    return report;
}

}  // namespace kelvane::check
