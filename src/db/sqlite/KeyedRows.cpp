#include "KeyedRows.h"

#include <algorithm>
#include <optional>

#include "db/Error.h"
#include "db/SqlText.h"

namespace kelvane::db::detail {

namespace {

// A name for the row id that no column of the table hides.
std::string rowIdName(Statement& allColumns) {
    for (const char* candidate : {"_rowid_", "rowid", "oid"}) {
        bool taken = false;
        for (int i = 0; i < allColumns.columnCount() && !taken; ++i)
            taken = SameName(allColumns.columnName(i), candidate);
        if (!taken) return candidate;
    }
    return {};
}

// The statement for `sql`, or none when it does not compile (the query then runs as a
// snapshot, which reports the engine's error if it fails there too).
std::optional<ScopedStatement> tryStatement(Connection& conn, const std::string& sql) {
    try {
        return conn.statement(sql);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

KeyedRows::KeyedRows(std::shared_ptr<Connection> conn, std::string table, std::string rowId,
                     std::string rowSql, std::vector<std::string> columns)
    : conn_(std::move(conn)),
      table_(std::move(table)),
      rowId_(std::move(rowId)),
      rowSql_(std::move(rowSql)),
      columns_(std::move(columns)) {}

std::unique_ptr<KeyedRows> KeyedRows::open(std::shared_ptr<Connection> conn,
                                           const TableSelect& query,
                                           const std::vector<Value>& params,
                                           std::vector<std::string>& names, bool read) {
    const std::string table = QuoteIdentifier(query.table);
    const auto all = tryStatement(*conn, "SELECT * FROM " + table);
    if (!all) return nullptr;
    const std::string rowId = rowIdName(**all);
    if (rowId.empty()) return nullptr;
    std::string rowSql = "SELECT " + query.columns + " FROM " + table + " WHERE " + rowId + "=?";
    std::vector<std::string> found, columns;
    {
        const auto row = tryStatement(*conn, rowSql);
        if (!row) return nullptr;
        for (int i = 0; i < (*row)->columnCount(); ++i) {
            found.push_back((*row)->columnName(i));
            columns.push_back(QuoteIdentifier((*row)->originName(i)));
        }
    }
    // Without an order of its own the rows come in the order they were added: the engine would
    // otherwise give them in the order of an index it chose to scan instead of the table.
    const auto ids = tryStatement(*conn, "SELECT " + rowId + " FROM " + table + query.rest +
                                             (query.ordered ? "" : " ORDER BY " + rowId));
    if (!ids) return nullptr;

    std::unique_ptr<KeyedRows> rows(
        new KeyedRows(conn, table, rowId, std::move(rowSql), std::move(columns)));
    rows->aheadSql_ = "SELECT " + rowId + ", " + query.columns + " FROM " + table + " WHERE " +
                      rowId + " BETWEEN ? AND ? ORDER BY " + rowId;
    if (!read) {
        // A view's rows have no ids: it is read as a snapshot, as when its rows are read.
        ScopedStatement view = conn->statement(
            "SELECT 1 FROM sqlite_temp_master WHERE type = 'view' AND name = ?1 COLLATE NOCASE "
            "UNION ALL SELECT 1 FROM sqlite_master WHERE type = 'view' AND name = ?1 "
            "COLLATE NOCASE");
        view->bind(1, Value(query.table));
        if (view->step()) return nullptr;
    }
    (*ids)->bindAll(params);
    while (read && (*ids)->step()) {
        const Value id = (*ids)->column(0);
        if (!id.isInteger()) return nullptr;  // a view: its rows have no ids
        rows->ids_.add(id.integer());
    }
    rows->first();
    names = std::move(found);
    return rows;
}

void KeyedRows::next() {
    if (pos_ == kEnd) return;
    // The walk ends after the rows found on opening; from an added row it goes on to the
    // rows added after it.
    const std::int64_t end = pos_ < ids_.size() ? ids_.size() : ids_.size() + added_.size();
    if (++pos_ >= end) pos_ = kEnd;
}

void KeyedRows::seek(std::int64_t position) {
    if (position < 0 || position >= ids_.size() + added_.size())
        throw Error("Not a valid bookmark.");
    pos_ = position;
}

std::int64_t KeyedRows::currentId() const noexcept {
    return pos_ < ids_.size() ? ids_.at(pos_) : added_.at(pos_ - ids_.size());
}

// One save must change exactly the one row it was made for.
void KeyedRows::expectOneChange() const {
    if (sqlite3_changes(conn_->handle()) != 1)
        throw Error("The record was not saved: the table changed no row (a trigger of " + table_ +
                    " may have dropped it).");
}

namespace {

constexpr std::int64_t kAheadRows = 256;

}  // namespace

bool KeyedRows::aheadValid() const {
    return aheadChanges_ >= 0 && conn_->inBegun() && aheadSerial_ == conn_->beginSerial() &&
           sqlite3_total_changes(conn_->handle()) == aheadChanges_;
}

void KeyedRows::readAhead(std::int64_t id) {
    ahead_.clear();
    aheadChanges_ = -1;
    // The rest of the current run of ids, up to a bound; a row added through this recordset
    // alone.
    const std::int64_t more =
        pos_ < ids_.size() ? std::min(ids_.runAfter(pos_), kAheadRows - 1) : 0;
    ScopedStatement stmt = conn_->statement(aheadSql_);
    stmt->bind(1, Value(id));
    stmt->bind(2, Value(id + more));
    while (stmt->step()) {
        AheadRow r{stmt->column(0).integer(), true, {}};
        r.values.reserve(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i)
            r.values.push_back(stmt->column(static_cast<int>(i) + 1));
        ahead_.push_back(std::move(r));
    }
    aheadFirst_ = id;
    aheadLast_ = id + more;
    aheadSerial_ = conn_->beginSerial();
    aheadChanges_ = sqlite3_total_changes(conn_->handle());
}

void KeyedRows::savedOwn(std::int64_t id) {
    if (aheadChanges_ < 0) return;
    if (sqlite3_total_changes(conn_->handle()) != aheadChanges_ + 1) {
        aheadChanges_ = -1;  // a trigger changed more than the one row
        return;
    }
    if (id < aheadFirst_ || id > aheadLast_) {
        ++aheadChanges_;
        return;
    }
    for (AheadRow& r : ahead_) {
        if (r.id == id) {
            r.fresh = false;
            ++aheadChanges_;
            return;
        }
    }
    aheadChanges_ = -1;  // a row added under an id the read found empty
}

bool KeyedRows::read(std::vector<Value>& row) {
    const std::int64_t id = currentId();
    if (conn_->inBegun()) {
        if (!aheadValid() || id < aheadFirst_ || id > aheadLast_) readAhead(id);
        const auto at =
            std::lower_bound(ahead_.begin(), ahead_.end(), id,
                             [](const AheadRow& r, std::int64_t v) { return r.id < v; });
        if (at == ahead_.end() || at->id != id) return false;  // no longer in the table
        if (at->fresh) {
            row = at->values;
            return true;
        }
    }
    ScopedStatement stmt = conn_->statement(rowSql_);
    stmt->bind(1, Value(id));
    if (!stmt->step()) return false;
    row.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = stmt->column(static_cast<int>(i));
    return true;
}

std::int64_t KeyedRows::insert(const std::vector<Value>& values, const std::vector<bool>& set) {
    // Rows saved one after another set the same columns: the text is made once for them.
    if (insertSql_.empty() || set != insertSet_) {
        std::string names, marks;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (!set[i]) continue;
            if (!names.empty()) names += ",", marks += ",";
            names += columns_[i];
            marks += "?";
        }
        insertSql_ = names.empty()
                         ? "INSERT INTO " + table_ + " DEFAULT VALUES"
                         : "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")";
        insertSet_ = set;
    }
    ScopedStatement stmt = conn_->statement(insertSql_);
    int index = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (set[i]) stmt->bind(++index, values[i]);
    }
    stmt->step();
    expectOneChange();
    const std::int64_t id = sqlite3_last_insert_rowid(conn_->handle());
    savedOwn(id);
    added_.add(id);
    return ids_.size() + added_.size() - 1;
}

bool KeyedRows::update(const std::vector<Value>& values, const std::vector<bool>& set) {
    if (updateSql_.empty() || set != updateSet_) {
        std::string assignments;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (!set[i]) continue;
            if (!assignments.empty()) assignments += ",";
            assignments += columns_[i] + "=?";
        }
        updateSql_ = assignments.empty()
                         ? std::string()
                         : "UPDATE " + table_ + " SET " + assignments + " WHERE " + rowId_ + "=?";
        updateSet_ = set;
    }
    if (updateSql_.empty()) return true;
    ScopedStatement stmt = conn_->statement(updateSql_);
    int index = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (set[i]) stmt->bind(++index, values[i]);
    }
    stmt->bind(++index, Value(currentId()));
    stmt->step();
    if (sqlite3_changes(conn_->handle()) == 0) {
        // Either the row is gone, or it is there and a trigger kept it as it was.
        std::vector<Value> row;
        if (!read(row)) return false;
    }
    expectOneChange();
    savedOwn(currentId());
    return true;
}

}  // namespace kelvane::db::detail
