/*
 * Gives tests their fixture files: a temporary folder, databases built from the schema text, and
 * raw reads and writes. SQL goes straight to SQLite through a handle opened for a single call, so
 * no connection outlives the helper that made it. Failures surface as std::runtime_error, except
 * during the folder's clean-up, which ignores them.
 */
#include "TestFiles.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp writes the chosen letters over the six X's in this buffer, so the text must be
    // writable and path_ is taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "kelvane-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The overloads that take an error code are used because a failed clean-up must not throw out
    // of a destructor.
    std::error_code ec;
    // Give back any permissions a test took away, so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // This runs before the iterator steps on, so a folder without read permission is opened up
        // before the walk goes down into it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

std::string SchemaSql() { return ReadFileBytes(KELVANE_SCHEMA_SQL); }

std::string SchemaSqlWithoutNoCase() {
    std::string sql = SchemaSql();
    const std::string collation = " COLLATE NOCASE";
    // After an erase the search resumes at the same place, where the following text has moved up.
    // In "Name TEXT COLLATE NOCASE," the match is at 9; 15 characters go, and the comma now stands
    // at 9.
    for (auto at = sql.find(collation); at != std::string::npos; at = sql.find(collation, at))
        sql.erase(at, collation.size());
    return sql;
}

namespace {

// Closes the connection on every way out, exceptions included. SQLite can hand back a handle even
// when opening fails, and closing a null one does nothing.
struct Handle {
    sqlite3* db = nullptr;
    ~Handle() { sqlite3_close(db); }
};

void openRaw(Handle& h, const std::string& path, const std::string& key, int flags) {
    if (sqlite3_open_v2(path.c_str(), &h.db, flags, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(h.db));
    // The key has to be given before the first statement reads the file.
    if (!key.empty()) sqlite3_key(h.db, key.data(), static_cast<int>(key.size()));
}

}  // namespace

void ExecSql(const std::string& path, const std::string& sql, const std::string& key) {
    Handle h;
    openRaw(h, path, key, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    char* err = nullptr;
    if (sqlite3_exec(h.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw std::runtime_error("SQL failed on " + path + ": " + msg);
    }
}

void MakeComplaintDb(const std::string& path, const std::string& extraSql, const std::string& key) {
    ExecSql(path, SchemaSql() + "\n" + extraSql, key);
}

void MakePlainComplaintDb(const std::string& path, const std::string& extraSql,
                          const std::string& key) {
    ExecSql(path, SchemaSqlWithoutNoCase() + "\n" + extraSql, key);
}

std::vector<std::vector<db::Value>> QueryRows(const std::string& path, const std::string& sql,
                                              const std::string& key) {
    Handle h;
    openRaw(h, path, key, SQLITE_OPEN_READONLY);
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in `sql` is compiled; the place where a second would begin is not
    // asked for.
    if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error("query failed on " + path + ": " + sqlite3_errmsg(h.db));
    std::vector<std::vector<db::Value>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<db::Value> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(stmt, i));
                    break;
                case SQLITE_TEXT:
                    // The length is passed along so that a text with a zero byte inside is not cut
                    // short there.
                    row.emplace_back(
                        std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                    static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
                    break;
                case SQLITE_BLOB: {
                    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
                    row.emplace_back(db::Blob(p, p + sqlite3_column_bytes(stmt, i)));
                    break;
                }
                // SQL NULL ends up here and becomes a default-made Value, which keeps the row's
                // columns in step.
                default:
                    row.emplace_back();
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    // The message is copied before finalizing, and the statement is finalized before a throw,
    // since an open statement would keep the connection from closing.
    std::string err = sqlite3_errmsg(h.db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error("query failed on " + path + ": " + err);
    return rows;
}

std::string SqlLiteral(std::string_view text) {
    std::string out = "'";
    // O'Brien becomes 'O''Brien', and an empty text becomes ''.
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace kelvane::test
