#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "db/Value.h"

namespace kelvane::db::detail {

// One prepared statement, finalized when the object goes.
class Statement {
public:
    // Prepares the one statement of `sql`; throws Error with the engine's text when it does
    // not compile or when more statements follow it.
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds `params` to the statement's parameters, in order; throws Error when the number
    // differs from the number the statement takes.
    void bindAll(const std::vector<Value>& params);
    // Binds one value to the parameter at `index` (counted from 1).
    void bind(int index, const Value& value);

    // Runs to the next row: true at a row, false when done. Throws Error (and resets) on a
    // failure of the engine.
    bool step();

    // The statement does not write to the file.
    bool readOnly() const { return sqlite3_stmt_readonly(stmt_) != 0; }
    int columnCount() const;
    std::string columnName(int column) const;
    // The name of the table column that the result column reads, or columnName() when it
    // reads no table column directly.
    std::string originName(int column) const;
    // The value of a column of the current row, bytes as stored.
    Value column(int column) const;

    // The engine's statement, for what this class does not wrap (its parameters' names).
    sqlite3_stmt* raw() const noexcept { return stmt_; }

    // Back to the start, with no parameters bound, so that no read lock stays held.
    void reset() noexcept;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace kelvane::db::detail
