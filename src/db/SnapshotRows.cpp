#include "SnapshotRows.h"

#include "Error.h"

namespace kelvane::db::detail {

void ThrowReadOnly() { throw Error("Cannot update. Database or object is read-only."); }

SnapshotRows::SnapshotRows(Connection& conn, std::string_view sql, const std::vector<Value>& params,
                           std::vector<std::string>& names) {
    ScopedStatement stmt = conn.statement(sql);
    stmt->bindAll(params);
    const int n = stmt->columnCount();
    names.clear();
    for (int i = 0; i < n; ++i) names.push_back(stmt->columnName(i));
    while (stmt->step()) {
        std::vector<Value> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) row.push_back(stmt->column(i));
        rows_.push_back(std::move(row));
    }
}

bool SnapshotRows::read(std::vector<Value>& row) {
    row = rows_[pos_];
    return true;
}

void SnapshotRows::seek(std::int64_t position) {
    if (position < 0 || position >= static_cast<std::int64_t>(rows_.size()))
        throw Error("Not a valid bookmark.");
    pos_ = static_cast<std::size_t>(position);
}

std::int64_t SnapshotRows::insert(const std::vector<Value>&, const std::vector<bool>&) {
    ThrowReadOnly();
}

bool SnapshotRows::update(const std::vector<Value>&, const std::vector<bool>&) { ThrowReadOnly(); }

}  // namespace kelvane::db::detail
