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
    const PgResult ids =
        session->query("select " + keyList + " from " + quoted + query.rest, params);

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

bool PgKeyedRows::read(std::vector<Value>& row) {
    const PgResult r = session_->run(rowSql_, keys_[cursor_]);
    if (r.rows() == 0) return false;
    row.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = r.value(0, static_cast<int>(i));
    return true;
}

void PgKeyedRows::insert(const std::vector<Value>& values, const std::vector<bool>& set) {
    std::string names, marks;
    std::vector<Value> params;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!set[i]) continue;
        if (!names.empty()) names += ", ", marks += ", ";
        names += columns_[i];
        params.push_back(values[i]);
        marks += "$" + std::to_string(params.size());
    }
    session_->run(names.empty()
                      ? "INSERT INTO " + table_ + " DEFAULT VALUES"
                      : "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")",
                  params);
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
    for (const Value& k : keys_[cursor_]) params.push_back(k);
    const PgResult r = session_->run(
        "UPDATE " + table_ + " SET " + assignments + " WHERE " + keyCondition(first), params);
    if (r.changed() == 0) return false;
    // A changed key value: the row is found again under its new key.
    for (std::size_t k = 0; k < keyInColumns_.size(); ++k) {
        const int at = keyInColumns_[k];
        if (at >= 0 && set[static_cast<std::size_t>(at)])
            keys_[cursor_][k] = values[static_cast<std::size_t>(at)];
    }
    return true;
}

}  // namespace kelvane::db::postgres
