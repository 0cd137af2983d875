/*
 * Wraps one engine statement from compiling to finalizing: the constructor prepares the text,
 * bindAll() or bind() gives the parameters their values, step() moves from row to row, and the
 * column methods read the row it stands on. Engine failures in preparing, binding and stepping
 * become Error with the engine's message and extended code. To run again with other values,
 * reset() comes first, because the engine refuses to bind to a statement that is in the middle of
 * its rows.
 */
#include "Statement.h"

#include "db/Error.h"

namespace kelvane::db::detail {

namespace {

[[noreturn]] void engineError(sqlite3* db) {
    throw Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) !=
        SQLITE_OK) {
        engineError(db);
    }
    // Empty text or a lone comment compiles without an error, but to a null statement.
    if (!stmt_) throw Error("Invalid SQL statement: the text holds no statement.");
    // Only white space, comments and semicolons may follow the statement.
    const char* end = sql.data() + sql.size();
    // Prepares what is left to see whether it holds a statement: "SELECT 1; -- done" passes
    // because the rest gives none, "SELECT 1; SELECT 2" is refused because `next` is set. A rest
    // that does not compile is refused too.
    while (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* after = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, &after);
        sqlite3_finalize(next);
        if (rc != SQLITE_OK || next) {
            // A constructor that throws gets no destructor call, so the statement is finalized
            // here.
            sqlite3_finalize(stmt_);
            throw Error("Characters found after end of SQL statement.");
        }
        if (after == tail) break;
        tail = after;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bindAll(const std::vector<Value>& params) {
    // The engine gives the highest parameter number, not the number of marks: a lone ?3 expects
    // three values.
    const int expected = sqlite3_bind_parameter_count(stmt_);
    const int given = static_cast<int>(params.size());
    if (given < expected)
        throw Error("Too few parameters. Expected " + std::to_string(expected) + ".");
    if (given > expected)
        throw Error("Too many parameters. Expected " + std::to_string(expected) + ".");
    for (int i = 0; i < given; ++i) bind(i + 1, params[static_cast<std::size_t>(i)]);
}

void Statement::bind(int index, const Value& value) {
    int rc;
    if (value.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (value.isInteger()) {
        rc = sqlite3_bind_int64(stmt_, index, value.integer());
    } else if (value.isReal()) {
        rc = sqlite3_bind_double(stmt_, index, value.real());
    } else if (value.isText()) {
        const std::string& t = value.text();
        rc = sqlite3_bind_text64(stmt_, index, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        const Blob& b = value.blob();
        // A null pointer would bind no value, so an empty blob is bound as a zero-length one.
        rc = b.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                       : sqlite3_bind_blob64(stmt_, index, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) engineError(db_);
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is copied before the reset, whose calls into the engine could change it.
    Error error(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    reset();
    throw error;
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

std::string Statement::originName(int column) const {
    const char* name = sqlite3_column_origin_name(stmt_, column);
    return name ? name : columnName(column);
}

Value Statement::column(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt_, column));
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
            const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
            return Value(std::string(p, n));
        }
        case SQLITE_BLOB: {
            // A zero-length blob comes back as a null pointer, which becomes an empty Blob rather
            // than a null value.
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
            const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
            return Value(p ? Blob(p, p + n) : Blob());
        }
        default:
            return Value();
    }
}

void Statement::reset() noexcept {
    // The result is ignored because it only repeats the failure of the last step. A reset alone
    // would keep the bindings.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

}  // namespace kelvane::db::detail
