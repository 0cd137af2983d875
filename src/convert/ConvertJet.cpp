#include "ConvertJet.h"

#include <sqlite3.h>

#include <memory>
#include <set>
#include <vector>

#include "PartialFile.h"
#include "TableSchema.h"
#include "db/Error.h"
#include "jet/JetRows.h"
#include "jet/ReadError.h"

namespace kelvane::convert {

namespace {

// "KLVN".
constexpr std::int32_t kApplicationId = 0x4B4C564E;

struct CloseDb {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw db::Error(what + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

void exec(sqlite3* db, const std::string& sql, const char* what) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, what);
}

// A table's own rules (a required value, a unique key) refusing its rows: only a damaged file
// holds such rows, which makes it a fault of the source, not of the new file.
void failBroken(sqlite3* db, const std::string& table) {
    if ((sqlite3_extended_errcode(db) & 0xFF) == SQLITE_CONSTRAINT)
        throw jet::ReadError("table '" + table +
                             "' holds rows that its own definition does not allow (" +
                             sqlite3_errmsg(db) + ")");
}

void copyRows(sqlite3* db, const jet::JetDatabase& source, const jet::JetTable& table,
              std::uint64_t& rows) {
    std::string sql = "INSERT INTO " + QuotedName(table.name) + " VALUES (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        fail(db, "Cannot write table '" + table.name + "'");
    std::unique_ptr<sqlite3_stmt, Finalize> insert(raw);
    rows = source.rows(table).forEach([&](std::span<const jet::JetField> fields) {
        sqlite3_stmt* s = insert.get();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const jet::JetField& f = fields[i];
            const int at = static_cast<int>(i) + 1;
            switch (f.kind) {
                case jet::JetField::Kind::Null:
                    sqlite3_bind_null(s, at);
                    break;
                case jet::JetField::Kind::Integer:
                    sqlite3_bind_int64(s, at, f.integer);
                    break;
                case jet::JetField::Kind::Real:
                    sqlite3_bind_double(s, at, f.real);
                    break;
                // The bytes stay put until the step below: no copy.
                case jet::JetField::Kind::Text:
                    sqlite3_bind_text64(s, at, f.bytes.data(), f.bytes.size(), SQLITE_STATIC,
                                        SQLITE_UTF8);
                    break;
                case jet::JetField::Kind::Blob:
                    sqlite3_bind_blob64(s, at, f.bytes.data(), f.bytes.size(), SQLITE_STATIC);
                    break;
            }
        }
        if (sqlite3_step(s) != SQLITE_DONE) {
            failBroken(db, table.name);
            fail(db, "Cannot write a row of table '" + table.name + "'");
        }
        sqlite3_reset(s);
    });
}

}  // namespace

void ConvertJet(const jet::JetDatabase& source, const std::string& newPath,
                const std::string& password, const TableDone& tableDone) {
    // Written under a temporary name and named only when whole: a conversion stopped or
    // failed halfway leaves no file under the new name.
    PartialFile file(newPath);

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.path().c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (rc != SQLITE_OK) {
        if (!raw) throw db::Error("Cannot open '" + newPath + "': out of memory", rc);
        fail(raw, "Cannot open '" + newPath + "'");
    }
    sqlite3_extended_result_codes(db.get(), 1);
    if (!password.empty() &&
        sqlite3_key(db.get(), password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        fail(db.get(), "Cannot encrypt '" + newPath + "'");
    // A failed conversion removes the file, so nothing needs a journal; the file is synced
    // once at the end, before it gets its name.
    exec(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-16384",
         "Cannot prepare the new file");
    // Marks the file as one kelvane-convert wrote; it also makes a file of no tables a whole
    // database rather than an empty file.
    exec(db.get(), "PRAGMA application_id = " + std::to_string(kApplicationId),
         "Cannot prepare the new file");

    const std::vector<std::string> names = source.tableNames();
    std::vector<jet::JetTable> tables;
    std::set<std::string> taken;
    for (const std::string& name : names) {
        tables.push_back(source.table(name));
        std::string lowered = name;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        taken.insert(lowered);
    }
    exec(db.get(), "BEGIN", "Cannot write the new file");
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const jet::JetTable& table = tables[i];
        exec(db.get(), CreateTableSql(table, source.header().format),
             ("Cannot create table '" + table.name + "'").c_str());
        std::uint64_t rows = 0;
        copyRows(db.get(), source, table, rows);
        // Indexes after the rows: one sort instead of a tree grown row by row.
        for (const std::string& sql : CreateIndexSql(table, taken)) {
            if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
                continue;
            failBroken(db.get(), table.name);
            fail(db.get(), "Cannot index table '" + table.name + "'");
        }
        if (tableDone) tableDone(table.name, i + 1, tables.size(), rows);
    }
    exec(db.get(), "COMMIT", "Cannot write the new file");
    exec(db.get(), "PRAGMA journal_mode=DELETE", "Cannot finish the new file");
    if (sqlite3_close(db.release()) != SQLITE_OK) throw db::Error("Cannot close '" + newPath + "'");
    file.keep();
}

}  // namespace kelvane::convert
