#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Statement.h"

namespace kelvane::db::detail {

// A statement lent out for one call: reset, with its bindings cleared, when the lease ends,
// so that no statement stays stepped between calls.
class ScopedStatement {
public:
    explicit ScopedStatement(std::shared_ptr<Statement> stmt) : stmt_(std::move(stmt)) {}
    ~ScopedStatement() {
        if (stmt_) stmt_->reset();
    }
    ScopedStatement(ScopedStatement&&) noexcept = default;
    ScopedStatement& operator=(ScopedStatement&&) = delete;
    ScopedStatement(const ScopedStatement&) = delete;
    ScopedStatement& operator=(const ScopedStatement&) = delete;

    Statement* operator->() const { return stmt_.get(); }
    Statement& operator*() const { return *stmt_; }

private:
    std::shared_ptr<Statement> stmt_;
};

// The most recently used prepared statements of one connection, by SQL text, so that the
// same query opened per record and the same INSERT run row after row are prepared once.
class StatementCache {
public:
    explicit StatementCache(std::size_t capacity = 32) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    ScopedStatement get(sqlite3* db, std::string_view sql);
    // Finalizes every statement not lent out (all of them, between calls).
    void clear() noexcept;

private:
    using Entry = std::pair<std::string, std::shared_ptr<Statement>>;
    std::size_t capacity_;
    std::list<Entry> lru_;  // most recent first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace kelvane::db::detail
