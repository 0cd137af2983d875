#include "PgKeyedRows.h"

#include <algorithm>

#include "PgArray.h"
#include "PgTableDefs.h"
#include "TextColumnValue.h"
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
                         std::vector<std::string> keyNames, std::vector<std::string> columnNames)
    : session_(std::move(session)),
      table_(std::move(table)),
      keyNames_(std::move(keyNames)),
      columnNames_(std::move(columnNames)) {
    for (const std::string& c : columnNames_) columns_.push_back(detail::QuoteIdentifier(c));
    for (const std::string& k : keyNames_) keyColumns_.push_back(detail::QuoteIdentifier(k));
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
    std::vector<std::string> found;
    for (int i = 0; i < columnsOf.columns(); ++i) {
        const std::string name = columnsOf.columnName(i);
        if (query.columns == "*" && name == kHiddenKey) continue;
        found.push_back(name);
    }
    std::string keyList;
    for (const std::string& k : key)
        keyList += (keyList.empty() ? "" : ", ") + detail::QuoteIdentifier(k);
    // Without an order of its own, a query's rows come in whatever order the server's plan
    // gives (a parallel scan interleaves them); by key they come in the order they were added,
    // as a file gives them, and a walk over two recordsets of the same rows goes in step.
    const PgResult ids = session->query("select " + keyList + " from " + quoted + query.rest +
                                            (query.ordered ? "" : " order by " + keyList),
                                        params);

    std::unique_ptr<PgKeyedRows> rows(new PgKeyedRows(session, quoted, key, found));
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

std::vector<Value> PgKeyedRows::currentKey() {
    if (cursor_ < keys_.size()) return keys_.at(cursor_);
    // An added row's key is known once the answers of its batch are read.
    session_->settle();
    return added_->at(cursor_ - keys_.size());
}

void PgKeyedRows::setCurrentKey(std::vector<Value> key) {
    if (cursor_ < keys_.size()) {
        keys_.set(cursor_, std::move(key));
    } else {
        added_->set(cursor_ - keys_.size(), std::move(key));
    }
}

void PgKeyedRows::KeyList::reserve(std::size_t n) {
    if (numbers_) {
        ints_.reserve(n);
        known_.reserve(n);
    } else {
        values_.reserve(n);
    }
}

void PgKeyedRows::KeyList::push_back(std::vector<Value> key) {
    if (numbers_ && (key.empty() || OneInteger(key))) {
        ints_.push_back(key.empty() ? 0 : key[0].integer());
        known_.push_back(!key.empty());
        return;
    }
    toValues();
    values_.push_back(std::move(key));
}

void PgKeyedRows::KeyList::pop_back() {
    if (numbers_) {
        ints_.pop_back();
        known_.pop_back();
    } else {
        values_.pop_back();
    }
}

std::vector<Value> PgKeyedRows::KeyList::at(std::size_t place) const {
    if (numbers_) {
        if (!known_[place]) return {};
        return {Value(ints_[place])};
    }
    return values_[place];
}

Value PgKeyedRows::KeyList::part(std::size_t place, std::size_t column) const {
    if (numbers_) return Value(ints_[place]);
    return values_[place][column];
}

void PgKeyedRows::KeyList::set(std::size_t place, std::vector<Value> key) {
    if (numbers_ && OneInteger(key)) {
        ints_[place] = key[0].integer();
        known_[place] = true;
        return;
    }
    toValues();
    values_[place] = std::move(key);
}

void PgKeyedRows::KeyList::toValues() {
    if (!numbers_) return;
    numbers_ = false;
    values_.reserve(ints_.capacity());
    for (std::size_t i = 0; i < ints_.size(); ++i) {
        if (known_[i]) {
            values_.push_back({Value(ints_[i])});
        } else {
            values_.emplace_back();
        }
    }
    ints_ = {};
    known_ = {};
}

bool PgKeyedRows::read(std::vector<Value>& row) {
    if (cursor_ == kEnd) return false;
    if (cursor_ < keys_.size()) {
        if (!inAhead(cursor_)) readAhead();
        if (inAhead(cursor_)) {
            const AheadRow& a = ahead_[cursor_ - aheadFirst_];
            if (a.state == AheadRow::State::Found) {
                row = a.values;
                return true;
            }
            if (a.state == AheadRow::State::Gone) return false;
        }
    }
    return readOne(currentKey(), row);
}

bool PgKeyedRows::readOne(const std::vector<Value>& key, std::vector<Value>& row) {
    const PgResult r = session_->run(rowSql_, key);
    if (r.rows() == 0) return false;
    row.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = r.value(0, static_cast<int>(i));
    return true;
}

void PgKeyedRows::readAhead() {
    // Twice the last window when the walk goes on where it ended; a small one after a jump.
    const bool inOrder = !ahead_.empty() && cursor_ == aheadFirst_ + ahead_.size();
    const std::size_t size = std::min(
        inOrder ? std::min(kMostAhead, 2 * ahead_.size()) : kFirstAhead, keys_.size() - cursor_);
    ahead_.clear();
    aheadFirst_ = cursor_;
    if (size < 2 || aheadSql().empty()) return;  // read by key alone

    std::vector<Value> arrays;
    std::vector<Value> column(size);
    for (std::size_t k = 0; k < keyColumns_.size(); ++k) {
        for (std::size_t i = 0; i < size; ++i) column[i] = keys_.part(cursor_ + i, k);
        arrays.emplace_back(ArrayLiteral(column));
    }
    const PgResult r = session_->run(*aheadSql_, arrays);
    std::vector<AheadRow> read(size, AheadRow{AheadRow::State::Gone, {}});
    for (int i = 0; i < r.rows(); ++i) {
        // The place in the window that the row was asked for, from 1.
        const std::int64_t at = r.value(i, 0).integer();
        if (at < 1 || static_cast<std::size_t>(at) > size) continue;
        AheadRow& a = read[static_cast<std::size_t>(at - 1)];
        a.state = AheadRow::State::Found;
        a.values.resize(columns_.size());
        for (std::size_t c = 0; c < columns_.size(); ++c)
            a.values[c] = r.value(i, static_cast<int>(c) + 1);
    }
    ahead_ = std::move(read);
}

const std::string& PgKeyedRows::aheadSql() {
    if (aheadSql_) return *aheadSql_;
    // The key's types, for the arrays of its values.
    const auto& types = columnTypes();
    std::string arrays, names, on;
    for (std::size_t k = 0; k < keyNames_.size(); ++k) {
        const auto found = types.find(keyNames_[k]);
        const std::string type = found == types.end() ? std::string() : found->second;
        // A key column that holds arrays itself would be flattened into the array.
        if (type.empty() || type.back() == ']') {
            aheadSql_.emplace();
            return *aheadSql_;
        }
        const std::string n = std::to_string(k + 1);
        arrays += (k > 0 ? ", $" : "$") + n + "::" + type + "[]";
        names += "kelvane_k" + n + ", ";
        on += (k > 0 ? " AND kelvane_t." : "kelvane_t.") + keyColumns_[k] +
              " = kelvane_w.kelvane_k" + n;
    }
    std::string list;
    for (const std::string& c : columns_) list += ", kelvane_t." + c;
    // Each row comes with its place among the keys asked for.
    aheadSql_ = "SELECT kelvane_w.kelvane_at" + list + " FROM " + table_ +
                " AS kelvane_t JOIN unnest(" + arrays + ") WITH ORDINALITY AS kelvane_w(" + names +
                "kelvane_at) ON " + on;
    return *aheadSql_;
}

void PgKeyedRows::forgetGone() {
    for (AheadRow& a : ahead_) {
        if (a.state == AheadRow::State::Gone) a.state = AheadRow::State::ReadAgain;
    }
}

const std::unordered_map<std::string, std::string>& PgKeyedRows::columnTypes() {
    if (columnTypes_) return *columnTypes_;
    const PgResult types = session_->run(
        "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod) "
        "FROM pg_catalog.pg_attribute a "
        "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped",
        {Value(table_)});
    columnTypes_.emplace();
    for (int r = 0; r < types.rows(); ++r)
        columnTypes_->emplace(types.value(r, 0).text(), types.value(r, 1).text());
    return *columnTypes_;
}

std::string PgKeyedRows::arrayParameter(int k, const std::string& column) {
    const auto& types = columnTypes();
    const auto found = types.find(column);
    // A column that holds arrays itself would be flattened into the array.
    if (found == types.end() || found->second.empty() || found->second.back() == ']') return {};
    // Appended piece by piece: GCC 12 warns wrongly about a chain of + of string temporaries.
    std::string parameter = "$";
    parameter += std::to_string(k);
    parameter += "::";
    parameter += found->second;
    parameter += "[]";
    return parameter;
}

std::vector<Value> PgKeyedRows::savedValues(const std::vector<Value>& values,
                                            const std::vector<bool>& set) {
    std::vector<Value> params;
    params.reserve(columns_.size() + keyColumns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!set[i]) continue;
        if (values[i].isBlob()) {
            const auto& types = columnTypes();
            const auto found = types.find(columnNames_[i]);
            if (found != types.end() && IsTextType(found->second)) {
                params.push_back(ForTextColumn(values[i], columnNames_[i]));
                continue;
            }
        }
        params.push_back(values[i]);
    }
    return params;
}

std::shared_ptr<const PgSession::RowStatement> PgKeyedRows::insertStatement(
    const std::vector<bool>& set) {
    // Rows saved one after another set the same columns: the statement is made once for them.
    if (insertSql_ && set == insertSet_) return insertSql_;
    auto statement = std::make_shared<PgSession::RowStatement>();
    std::string names, marks, arrays;
    int marked = 0;
    bool asArrays = true;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!set[i]) continue;
        if (!names.empty()) names += ", ", marks += ", ", arrays += ", ";
        names += columns_[i];
        marks.push_back('$');
        marks += std::to_string(++marked);
        const std::string array = arrayParameter(marked, columnNames_[i]);
        asArrays = asArrays && !array.empty();
        arrays += array;
    }
    std::string keyList;
    for (const std::string& k : keyColumns_) keyList += (keyList.empty() ? "" : ", ") + k;
    statement->one =
        (names.empty() ? "INSERT INTO " + table_ + " DEFAULT VALUES"
                       : "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")") +
        " RETURNING " + keyList;
    // Many rows at once, when each new row's key is known from its own values, or is one
    // identity column, which numbers the rows in the order they go in.
    bool keysGiven = true;
    for (const int at : keyInColumns_)
        keysGiven = keysGiven && at >= 0 && set[static_cast<std::size_t>(at)];
    bool identity = false;
    if (!keysGiven && keyNames_.size() == 1) {
        const auto& types = columnTypes();
        const auto found = types.find(keyNames_[0]);
        identity = found != types.end() &&
                   (found->second == "bigint" || found->second == "integer") &&
                   session_->run("SELECT pg_catalog.pg_get_serial_sequence($1, $2) IS NOT NULL",
                                 {Value(table_), Value(keyNames_[0])})
                           .value(0, 0)
                           .integer() != 0;
    }
    if (!names.empty() && asArrays && (keysGiven || identity)) {
        statement->many = "INSERT INTO " + table_ + " (" + names + ") SELECT * FROM unnest(" +
                          arrays + ") RETURNING " + keyList;
        statement->sortGivenBack = !keysGiven;
    }
    insertSql_ = std::move(statement);
    insertSet_ = set;
    return insertSql_;
}

std::int64_t PgKeyedRows::insert(const std::vector<Value>& values, const std::vector<bool>& set) {
    forgetGone();
    const auto statement = insertStatement(set);
    std::vector<Value> params = savedValues(values, set);
    // The new row's key comes back with it, so that a bookmark can find the row again. In a
    // batch of saves it comes back with the batch's answers: its place is given now.
    added_->push_back({});
    const std::size_t at = added_->size() - 1;
    try {
        session_->saveRow(statement, std::move(params),
                          [added = added_, at](const PgResult& r, int row) {
                              std::vector<Value> key;
                              for (int c = 0; c < r.columns(); ++c) key.push_back(r.value(row, c));
                              added->set(at, std::move(key));
                          });
    } catch (...) {
        added_->pop_back();
        throw;
    }
    return static_cast<std::int64_t>(keys_.size() + at);
}

std::shared_ptr<const PgSession::RowStatement> PgKeyedRows::updateStatement(
    const std::vector<bool>& set) {
    if (updateSql_ && set == updateSet_) return updateSql_;
    std::string assignments, fromMany, arrays, names;
    int marked = 0;
    bool asArrays = true;
    bool keyChanged = false;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!set[i]) continue;
        if (!assignments.empty())
            assignments += ", ", fromMany += ", ", arrays += ", ", names += ", ";
        assignments += columns_[i] + " = $" + std::to_string(++marked);
        const std::string p = "kelvane_p" + std::to_string(marked);
        fromMany += columns_[i] + " = kelvane_v." + p;
        names += p;
        const std::string array = arrayParameter(marked, columnNames_[i]);
        asArrays = asArrays && !array.empty();
        arrays += array;
        for (const int at : keyInColumns_) keyChanged = keyChanged || at == static_cast<int>(i);
    }
    auto statement = std::make_shared<PgSession::RowStatement>();
    if (!assignments.empty()) {
        statement->one =
            "UPDATE " + table_ + " SET " + assignments + " WHERE " + keyCondition(marked + 1);
        statement->rowFrom = static_cast<std::size_t>(marked);
        // Many rows at once, joined to their values by key; a save that changes a key goes on
        // its own, since the rows after it would look for it under its new key.
        std::string on;
        for (std::size_t k = 0; k < keyColumns_.size(); ++k) {
            const int n = marked + 1 + static_cast<int>(k);
            const std::string array = arrayParameter(n, keyNames_[k]);
            asArrays = asArrays && !array.empty();
            arrays += ", " + array;
            names += ", kelvane_p" + std::to_string(n);
            on += std::string(k > 0 ? " AND " : "") + "kelvane_t." + keyColumns_[k] +
                  " = kelvane_v.kelvane_p" + std::to_string(n);
        }
        if (asArrays && !keyChanged)
            statement->many = "UPDATE " + table_ + " AS kelvane_t SET " + fromMany +
                              " FROM unnest(" + arrays + ") AS kelvane_v(" + names + ") WHERE " +
                              on;
    }
    updateSql_ = std::move(statement);
    updateSet_ = set;
    return updateSql_;
}

bool PgKeyedRows::update(const std::vector<Value>& values, const std::vector<bool>& set) {
    const auto statement = updateStatement(set);
    if (statement->one.empty()) return true;
    std::vector<Value> params = savedValues(values, set);
    // The window keeps the row as it was before the save.
    if (inAhead(cursor_)) ahead_[cursor_ - aheadFirst_].state = AheadRow::State::ReadAgain;
    std::vector<Value> key = currentKey();
    for (const Value& k : key) params.push_back(k);
    const std::string& sql = statement->one;
    if (session_->inBatch()) {
        // Sent with the batch: a row gone meanwhile fails the batch when its answer is read.
        session_->saveRow(statement, std::move(params), [](const PgResult&, int) {});
    } else {
        const PgResult r = session_->run(sql, params);
        if (r.changed() == 0) {
            // Gone, or kept by a trigger that dropped the change.
            const PgResult still = session_->run(rowSql_, key);
            if (still.rows() == 0) return false;
            ExpectChanged(r, 1);
        }
    }
    // A changed key value: the row is found again under its new key.
    bool moved = false;
    for (std::size_t k = 0; k < keyInColumns_.size(); ++k) {
        const int at = keyInColumns_[k];
        if (at >= 0 && set[static_cast<std::size_t>(at)]) {
            key[k] = values[static_cast<std::size_t>(at)];
            moved = true;
        }
    }
    if (moved) {
        setCurrentKey(std::move(key));
        forgetGone();
    }
    return true;
}

}  // namespace kelvane::db::postgres
