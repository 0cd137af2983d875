/*
 * Runs a query to its end and copies its rows into memory, so that the lent statement can be reset
 * on return while the rows live on in the result.
 */
#include "ReadSnapshot.h"

namespace kelvane::db::detail {

std::unique_ptr<SnapshotRows> ReadSnapshot(Connection& conn, std::string_view sql,
                                           const std::vector<Value>& params,
                                           std::vector<std::string>& names) {
    std::vector<std::vector<Value>> rows;
    ScopedStatement stmt = conn.statement(sql);
    stmt->bindAll(params);
    const int n = stmt->columnCount();
    // Filled before the first step, so a query without rows still gives its names.
    names.clear();
    for (int i = 0; i < n; ++i) names.push_back(stmt->columnName(i));
    while (stmt->step()) {
        std::vector<Value> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) row.push_back(stmt->column(i));
        rows.push_back(std::move(row));
    }
    return std::make_unique<SnapshotRows>(std::move(rows));
}

}  // namespace kelvane::db::detail
