#include "PgKeyedRows.h"

#include "PgTableDefs.h"
#include "db/SqlText.h"

namespace kelvane::db::postgres {

namespace {

std::optional<std::string> catalogueTable(PgSession& session, const std::string& name) {
    const CatalogueNames& names = session.catalogue();
    for (const auto& t : names.tables) {
        if (t.name == name) return t.name;
    }
    for (const auto& t : names.tables) {
        if (detail::SameName(t.name, name)) return t.name;
    }
    return std::nullopt;
}

}  // namespace

PgKeyedRows::PgKeyedRows(std::shared_ptr<PgSession> session, std::string table,
                         std::vector<std::string> keyColumns, std::vector<std::string> columns)
    : session_(std::move(session)),
      table_(std::move(table)),
      keyColumns_(std::move(keyColumns)),
      columns_(std::move(columns)) {
    std::string list;
    for (const std::string& c : columns_) list += (list.empty() ? "" : ", ") + c;
    rowSql_ = "SELECT " + list + " FROM " + table_ + " WHERE " + keyCondition(1);
    for (const std::string& k : keyColumns_) {
        int at = -1;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i] == k) at = static_cast<int>(i);
        }
        keyInColumns_.push_back(at);
    }
}

std::string PgKeyedRows::keyCondition(int firstParameter) const {
    std::string where;
    for (std::size_t i = 0; i < keyColumns_.size(); ++i) {
        if (i > 0) where += " AND ";
        where += keyColumns_[i] + " = $" + std::to_string(firstParameter + static_cast<int>(i));
    }
    return where;
}

std::unique_ptr<PgKeyedRows> PgKeyedRows::open(std::shared_ptr<PgSession> session,
                                               const detail::TableSelect& query,
                                               const std::vector<Value>& params,
                                               std::vector<std::string>& names) {
    const auto table = catalogueTable(*session, query.table);
    if (!table) return nullptr;
    const std::vector<std::string> key = session->primaryKey(*table);
    if (key.empty()) return nullptr;
    const std::string quoted = detail::QuoteIdentifier(*table);

    // The columns as the server names them, from the query itself.
    const RewrittenSql shape =
        session->rewrite("select " + query.columns + " from " + quoted + " where false");
    const PgResult columnsOf = session->run(shape.sql);
    std::vector<std::string> found, columns;
    for (int i = 0; i < columnsOf.columns(); ++i) {
        const std::string name = columnsOf.columnName(i);
        if (query.columns == "*" && name == kHiddenKey) continue;
        found.push_back(name);
        columns.push_back(detail::QuoteIdentifier(name));
    }
    std::vector<std::string> keyColumns;
    std::string keyList;
    for (const std::string& k : key) {
        keyColumns.push_back(detail::QuoteIdentifier(k));
        keyList += (keyList.empty() ? "" : ", ") + keyColumns.back();
    }
    // Without an order of its own, a query's rows come in whatever order the server's plan
    // gives (a parallel scan interleaves them); by key they come in the order they were added,
    // as a file gives them, and a walk over two recordsets of the same rows goes in step.
    const PgResult ids = session->query("select " + keyList + " from " + quoted + query.rest +
                                            (query.ordered ? "" : " order by " + keyList),
                                        params);

    std::unique_ptr<PgKeyedRows> rows(
        new PgKeyedRows(session, quoted, std::move(keyColumns), std::move(columns)));
    rows->keys_.reserve(static_cast<std::size_t>(ids.rows()));
    for (int r = 0; r < ids.rows(); ++r) {
        std::vector<Value> k;
        for (int c = 0; c < ids.columns(); ++c) k.push_back(ids.value(r, c));
        rows->keys_.push_back(std::move(k));
    }
    names = std::move(found);
    return rows;
}

void PgKeyedRows::next() {
    if (cursor_ == kEnd) return;
    // The walk ends after the rows found on opening; from an added row it goes on to the
    // rows added after it.
    const std::size_t end = cursor_ < keys_.size() ? keys_.size() : keys_.size() + added_->size();
    if (++cursor_ >= end) cursor_ = kEnd;
}

void PgKeyedRows::seek(std::int64_t position) {
    if (position < 0 || static_cast<std::size_t>(position) >= keys_.size() + added_->size())
        throw Error("Not a valid bookmark.");
    cursor_ = static_cast<std::size_t>(position);
}

std::vector<Value>& PgKeyedRows::currentKey() {
    if (cursor_ < keys_.size()) return keys_[cursor_];
    // An added row's key is known once the answers of its batch are read.
    session_->settle();
    return (*added_)[cursor_ - keys_.size()];
}

void PgKeyedRows::ExpectOneChange(const PgResult& r, const std::string& table) {
    if (r.changed() != 1)
        throw Error("The record was not saved: the table changed no row (a trigger of " + table +
                    " may have dropped it).");
}

bool PgKeyedRows::read(std::vector<Value>& row) {
    const PgResult r = session_->run(rowSql_, currentKey());
    if (r.rows() == 0) return false;
    row.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = r.value(0, static_cast<int>(i));
    return true;
}

std::int64_t PgKeyedRows::insert(const std::vector<Value>& values, const std::vector<bool>& set) {
    std::string names, marks;
    std::vector<Value> params;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!set[i]) continue;
        if (!names.empty()) names += ", ", marks += ", ";
        names += columns_[i];
        params.push_back(values[i]);
        marks.push_back('$');
        marks += std::to_string(params.size());
    }
    std::string keyList;
    for (const std::string& k : keyColumns_) keyList += (keyList.empty() ? "" : ", ") + k;
    // The new row's key comes back with it, so that a bookmark can find the row again. In a
    // batch of saves it comes back with the batch's answers: its place is given now.
    added_->emplace_back();
    const std::size_t at = added_->size() - 1;
    try {
        session_->save(
            (names.empty() ? "INSERT INTO " + table_ + " DEFAULT VALUES"
                           : "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")") +
                " RETURNING " + keyList,
            params, [added = added_, at, table = table_](const PgResult& r) {
                ExpectOneChange(r, table);
                std::vector<Value>& key = (*added)[at];
                for (int c = 0; c < r.columns(); ++c) key.push_back(r.value(0, c));
            });
    } catch (...) {
        added_->pop_back();
        throw;
    }
    return static_cast<std::int64_t>(keys_.size() + at);
}

bool PgKeyedRows::update(const std::vector<Value>& values, const std::vector<bool>& set) {
    std::string assignments;
    std::vector<Value> params;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!set[i]) continue;
        params.push_back(values[i]);
        if (!assignments.empty()) assignments += ", ";
        assignments += columns_[i] + " = $" + std::to_string(params.size());
    }
    if (assignments.empty()) return true;
    const int first = static_cast<int>(params.size()) + 1;
    std::vector<Value>& key = currentKey();
    for (const Value& k : key) params.push_back(k);
    const std::string sql =
        "UPDATE " + table_ + " SET " + assignments + " WHERE " + keyCondition(first);
    if (session_->inBatch()) {
        // Sent with the batch: a row gone meanwhile fails the batch when its answer is read.
        session_->save(sql, params, [table = table_](const PgResult& r) {
            if (r.changed() != 1)
                throw Error("The record was not saved: it is no longer in " + table +
                            ", or a trigger of the table dropped the change.");
        });
    } else {
        const PgResult r = session_->run(sql, params);
        if (r.changed() == 0) {
            // Gone, or kept by a trigger that dropped the change.
            const PgResult still = session_->run(rowSql_, key);
            if (still.rows() == 0) return false;
            ExpectOneChange(r, table_);
        }
    }
    // A changed key value: the row is found again under its new key.
    for (std::size_t k = 0; k < keyInColumns_.size(); ++k) {
        const int at = keyInColumns_[k];
        if (at >= 0 && set[static_cast<std::size_t>(at)])
            key[k] = values[static_cast<std::size_t>(at)];
    }
    return true;
}

}  // namespace kelvane::db::postgres
