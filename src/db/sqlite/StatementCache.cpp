#include "StatementCache.h"

namespace kelvane::db::detail {

ScopedStatement StatementCache::get(sqlite3* db, std::string_view sql) {
    if (auto it = index_.find(sql); it != index_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second);
        auto& stmt = it->second->second;
        // Lent out already (a nested use of the same text): give a statement of its own.
        if (stmt.use_count() > 1) return ScopedStatement(std::make_shared<Statement>(db, sql));
        stmt->reset();
        return ScopedStatement(stmt);
    }
    auto stmt = std::make_shared<Statement>(db, sql);
    lru_.emplace_front(std::string(sql), stmt);
    index_.emplace(lru_.front().first, lru_.begin());
    while (lru_.size() > capacity_) {
        index_.erase(lru_.back().first);
        lru_.pop_back();
    }
    return ScopedStatement(std::move(stmt));
}

void StatementCache::clear() noexcept {
    index_.clear();
    lru_.clear();
}

}  // namespace kelvane::db::detail
