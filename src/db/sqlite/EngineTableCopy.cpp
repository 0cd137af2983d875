#include "EngineTableCopy.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

#include "JournalMode.h"
#include "db/Error.h"
#include "db/SqlText.h"

namespace kelvane::db::detail {

namespace {

constexpr const char* kSourceSchema = "kelvane_copy_source";
constexpr const char* kNoteFunction = "kelvane_copy_note";
constexpr const char* kFindFunction = "kelvane_copy_find";
constexpr const char* kUpdatedFunction = "kelvane_copy_updated";
constexpr const char* kAddedFunction = "kelvane_copy_added";
constexpr const char* kFoundFunction = "kelvane_copy_found";
constexpr const char* kPlaceFunction = "kelvane_copy_place";
constexpr const char* kWriteView = "kelvane_copy_rows";
constexpr const char* kWriteTrigger = "kelvane_copy_write";
constexpr const char* kAddTrigger = "kelvane_copy_add";
constexpr long kEncryptedCopyRows = 20000;
constexpr long kShareRowsPerCommit = 10000;

// The columns of a table, in order; empty when the schema has no table of that name (a view
// counts as none: its rows have no ids to go by).
std::vector<std::string> TableColumns(sqlite3* db, const std::string& schema,
                                      const std::string& table) {
    Statement kind(db, "SELECT type FROM " + schema +
                           ".sqlite_master WHERE name = ?1 COLLATE NOCASE AND type IN "
                           "('table', 'view')");
    kind.bind(1, Value(table));
    if (!kind.step() || kind.column(0) != Value("table")) return {};
    std::vector<std::string> names;
    Statement info(db, "PRAGMA " + schema + ".table_info(" + QuoteLiteral(table) + ")");
    while (info.step()) names.push_back(info.column(1).toText());
    return names;
}

bool NamesTheRowId(const std::string& name) {
    return SameName(name, "rowid") || SameName(name, "_rowid_") || SameName(name, "oid");
}

// Whether a column of the table is its row id under another name (INTEGER PRIMARY KEY): a
// row written over would then move to the id the copy gives it.
bool HasRowIdColumn(sqlite3* db, const std::string& table) {
    Statement info(db, "PRAGMA main.table_info(" + QuoteLiteral(table) + ")");
    int keyColumns = 0;
    bool integer = false;
    while (info.step()) {
        if (info.column(5).isNull() || info.column(5) == Value(std::int64_t{0})) continue;
        ++keyColumns;
        integer =
            SameName(info.column(2).isNull() ? std::string() : info.column(2).toText(), "INTEGER");
    }
    return keyColumns == 1 && integer;
}

// Whether `text` holds `name` as a word of its own, letter case aside, quoted or not. A word
// that only looks like the name (in a literal or a comment) counts too: taking it for the
// column costs the copy some speed, never a difference in what it saves.
bool NamedIn(std::string_view text, std::string_view name) {
    if (name.empty() || text.size() < name.size()) return false;
    const auto word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    for (std::size_t at = 0; at + name.size() <= text.size(); ++at) {
        if (!SameName(text.substr(at, name.size()), name)) continue;
        const bool before = at > 0 && word(text[at - 1]);
        const bool after = at + name.size() < text.size() && word(text[at + name.size()]);
        if (!before && !after) return true;
    }
    return false;
}

bool ForeignKeysEnforced(sqlite3* db) {
    Statement pragma(db, "PRAGMA foreign_keys");
    return pragma.step() && pragma.column(0) != Value(std::int64_t{0});
}

// The columns any index of the table holds.
std::vector<std::string> IndexedColumns(sqlite3* db, const std::string& table) {
    std::vector<std::string> indexes, columns;
    {
        Statement list(db, "PRAGMA main.index_list(" + QuoteLiteral(table) + ")");
        while (list.step()) indexes.push_back(list.column(1).toText());
    }
    for (const auto& index : indexes) {
        Statement info(db, "PRAGMA main.index_info(" + QuoteLiteral(index) + ")");
        while (info.step()) {
            if (!info.column(2).isNull()) columns.push_back(info.column(2).toText());
        }
    }
    return columns;
}

// The texts of the triggers on the table, those of the connection's own temporary ones too.
std::vector<std::string> TriggerTexts(sqlite3* db, const std::string& table) {
    std::vector<std::string> texts;
    for (const char* master : {"main.sqlite_master", "sqlite_temp_master"}) {
        Statement list(db, std::string("SELECT sql FROM ") + master +
                               " WHERE type = 'trigger' AND tbl_name = ?1 "
                               "COLLATE NOCASE");
        list.bind(1, Value(table));
        while (list.step()) {
            if (!list.column(0).isNull()) texts.push_back(list.column(0).toText());
        }
    }
    return texts;
}

// A value as a SQL literal that gives it back exactly: no value, a text (one without a zero
// byte, which would end the statement's text) or a whole number; none for any other.
std::optional<std::string> LiteralOf(const Value& value) {
    if (value.isNull()) return "NULL";
    if (value.isText()) {
        if (value.text().find('\0') != std::string::npos) return std::nullopt;
        return QuoteLiteral(value.text());
    }
    // The least whole number is read as the negation of one too large, which makes it real.
    if (value.isInteger() && value.integer() != std::numeric_limits<std::int64_t>::min())
        return std::to_string(value.integer());
    return std::nullopt;
}

Value ValueOf(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            return Value(static_cast<std::int64_t>(sqlite3_value_int64(v)));
        case SQLITE_FLOAT:
            return Value(sqlite3_value_double(v));
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
            const auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
            return Value(std::string(p, n));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
            const auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
            return Value(p ? Blob(p, p + n) : Blob());
        }
        default:
            return Value();
    }
}

// The row found for a record as a SQL function's result; null when none was.
void resultFound(sqlite3_context* ctx, const std::optional<std::int64_t>& found) {
    if (found)
        sqlite3_result_int64(ctx, *found);
    else
        sqlite3_result_null(ctx);
}

// Runs the work of one of our SQL functions so that no exception crosses the engine: a fault
// becomes the function's error (running out of memory the engine's own). False when it failed.
template <class Work>
bool Guarded(sqlite3_context* ctx, Work&& work) {
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
    return false;
}

}  // namespace

std::unique_ptr<TableCopy> EngineTableCopy::open(std::shared_ptr<Connection> target,
                                                 std::shared_ptr<Connection> source,
                                                 const TableCopyRequest& request) {
    sqlite3* db = target->handle();
    source->handle();
    // ATTACH is refused inside a transaction.
    if (!sqlite3_get_autocommit(db) || sqlite3_db_readonly(db, "main") == 1) return nullptr;
    // One file is read through the target's own handle: a second handle on it would hold a
    // lock the commit then waits for.
    const bool sameFile = target->file() == source->file();
    // Attaching an encrypted file derives its key anew, which costs as much as copying some
    // twenty thousand rows one by one: a smaller copy is left to the records.
    if (!sameFile && source->encrypted() && request.expectedRows < kEncryptedCopyRows)
        return nullptr;
    if (!sameFile && !target->attachCopySource(*source, kSourceSchema)) return nullptr;
    std::unique_ptr<EngineTableCopy> copy(new EngineTableCopy(target, !sameFile));
    try {
        if (!copy->prepare(request, sameFile ? "main" : kSourceSchema)) return nullptr;
    } catch (const Error&) {
        return nullptr;
    }
    return copy;
}

EngineTableCopy::EngineTableCopy(std::shared_ptr<Connection> target, bool attached)
    : target_(std::move(target)),
      attached_(attached),
      targetOnShare_(OnNetworkFileSystem(target_->path())) {}

long EngineTableCopy::rowsPerCommit(long rows) const {
    // On a share a commit writes and syncs the journal and the file, which costs as much as
    // copying thousands of rows: measured on a FUSE mount, runs of 10,000 rows copy at 0.70 of
    // one INSERT ... SELECT of them all, runs of 2,000 at 0.47.
    return targetOnShare_ ? std::max(rows, kShareRowsPerCommit) : rows;
}

EngineTableCopy::~EngineTableCopy() {
    insert_.reset();
    if (!target_->isOpen()) return;
    sqlite3* db = target_->handle();
    dropWriteOver();
    sqlite3_create_function_v2(db, kNoteFunction, 3, SQLITE_UTF8, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    target_->setWriteLockSql({});
    if (attached_) target_->detachCopySource();
}

bool EngineTableCopy::prepare(const TableCopyRequest& request, const std::string& schema) {
    sqlite3* db = target_->handle();
    const std::vector<std::string> targetColumns = TableColumns(db, "main", request.table);
    const std::vector<std::string> sourceColumns = TableColumns(db, schema, request.table);
    if (targetColumns.empty() || sourceColumns.empty()) return false;
    if (request.reportColumn < 0 || request.reportColumn >= static_cast<int>(sourceColumns.size()))
        return false;
    for (const auto& name : sourceColumns) {
        if (NamesTheRowId(name)) return false;
    }

    // Every target column from the source column of its name, or from its fixed value.
    std::string names, values;
    std::vector<std::string> columnValues;  // without the function, for a copy that writes over
    std::vector<const Value*> columnFixed;  // the fixed value a column takes, or null
    std::vector<std::pair<std::string, const Value*>> fixedParams;
    std::vector<bool> fixedUsed(request.fixed.size(), false);
    for (const auto& column : targetColumns) {
        std::string value;
        const Value* fixedValue = nullptr;
        for (std::size_t f = 0; f < request.fixed.size() && value.empty(); ++f) {
            if (!SameName(request.fixed[f].first, column)) continue;
            fixedUsed[f] = true;
            value = ":kelvane_fixed_" + std::to_string(f);
            fixedValue = &request.fixed[f].second;
            fixedParams.emplace_back(value, fixedValue);
        }
        for (std::size_t s = 0; s < sourceColumns.size() && value.empty(); ++s) {
            if (SameName(sourceColumns[s], column))
                value = "s." + QuoteIdentifier(sourceColumns[s]);
        }
        if (value.empty()) return false;  // a target column the source lacks
        columnValues.push_back(value);
        columnFixed.push_back(fixedValue);
        if (!names.empty()) names += ", ", values += ", ";
        names += QuoteIdentifier(column);
        if (values.empty()) {
            // The function notes each row as the engine reads it and gives back the value.
            value = std::string(kNoteFunction) + "(s.rowid, s." +
                    QuoteIdentifier(sourceColumns[static_cast<std::size_t>(request.reportColumn)]) +
                    ", " + value + ")";
        }
        values += value;
    }
    for (const bool used : fixedUsed) {
        if (!used) return false;
    }

    Statement last(db, "SELECT max(rowid) FROM " + schema + "." + QuoteIdentifier(request.table));
    last.step();
    const Value lastRow = last.column(0);
    lastRow_ = lastRow.isInteger() ? lastRow.integer() : 0;

    if (sqlite3_create_function_v2(db, kNoteFunction, 3, SQLITE_UTF8, this, &noteRow, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        return false;
    const std::string where = request.where.empty() ? "1" : request.where;
    const std::string from =
        " FROM " + schema + "." + QuoteIdentifier(request.table) +
        " AS s WHERE s.rowid > :kelvane_after AND s.rowid <= :kelvane_last AND (" + where +
        ") ORDER BY s.rowid LIMIT :kelvane_limit";
    if (request.writeOver) {
        const std::string& keyName = sourceColumns[static_cast<std::size_t>(request.reportColumn)];
        if (!prepareWriteOver(request, targetColumns, columnValues, columnFixed, keyName, from))
            return false;
    } else {
        insert_ =
            std::make_unique<Statement>(db, "INSERT INTO main." + QuoteIdentifier(request.table) +
                                                " (" + names + ") SELECT " + values + from);
    }

    // The statement's parameters: ours by name, the condition's in order.
    sqlite3_stmt* stmt = insert_->raw();
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        if (!sqlite3_bind_parameter_name(stmt, i)) whereParams_.push_back(i);
    }
    if (whereParams_.size() != request.params.size()) return false;
    afterParam_ = sqlite3_bind_parameter_index(stmt, ":kelvane_after");
    lastParam_ = sqlite3_bind_parameter_index(stmt, ":kelvane_last");
    limitParam_ = sqlite3_bind_parameter_index(stmt, ":kelvane_limit");
    for (const auto& [name, value] : fixedParams) {
        // A fixed value the triggers hold as a literal is no parameter of the statement.
        const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
        if (index > 0) fixed_.emplace_back(index, *value);
    }
    for (std::size_t i = 0; i < whereParams_.size(); ++i)
        fixed_.emplace_back(whereParams_[i], request.params[i]);

    // A write transaction of the target takes its own file's lock alone.
    if (attached_)
        target_->setWriteLockSql("DELETE FROM main." + QuoteIdentifier(request.table) + " WHERE 0");
    return true;
}

void EngineTableCopy::noteRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* self = static_cast<EngineTableCopy*>(sqlite3_user_data(ctx));
    if (!Guarded(ctx, [&] {
            self->notedPlaces_.push_back(sqlite3_value_int64(argv[0]));
            self->notedValues_.push_back(ValueOf(argv[1]));
        }))
        return;
    sqlite3_result_value(ctx, argv[2]);
}

bool EngineTableCopy::prepareWriteOver(const TableCopyRequest& request,
                                       const std::vector<std::string>& targetColumns,
                                       const std::vector<std::string>& values,
                                       const std::vector<const Value*>& fixed,
                                       const std::string& keyName, const std::string& from) {
    sqlite3* db = target_->handle();
    if (!request.writeOver->key) return false;
    for (const auto& name : targetColumns) {
        if (NamesTheRowId(name)) return false;
    }
    if (HasRowIdColumn(db, request.table)) return false;
    // The target column that holds the keys: the one of the reported column's name.
    std::string keyColumn;
    for (const auto& name : targetColumns) {
        if (SameName(name, keyName)) keyColumn = name;
    }
    if (keyColumn.empty()) return false;

    // The target's keys as they stand when the copy opens: the first row of each is the one
    // a record of that key writes over.
    writeOver_ = true;
    matchKey_ = request.writeOver->key;
    // A function of ours puts each key as the engine reads the row: no value crosses the layer.
    if (sqlite3_create_function_v2(db, kPlaceFunction, 2, SQLITE_UTF8, this, &placeRow, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        return false;
    {
        Statement keys(db, std::string("SELECT ") + kPlaceFunction + "(rowid, " +
                               QuoteIdentifier(keyColumn) + ") FROM main." +
                               QuoteIdentifier(request.table) + " WHERE (" +
                               (request.writeOver->where.empty() ? "1" : request.writeOver->where) +
                               ") ORDER BY rowid");
        keys.bindAll(request.writeOver->params);
        while (keys.step()) {
        }
    }
    sqlite3_create_function_v2(db, kPlaceFunction, 2, SQLITE_UTF8, nullptr, nullptr, nullptr,
                               nullptr, nullptr);

    // Each target column's value in the triggers: a column of the view, or the fixed value
    // itself, written into them as a literal, which spares the engine carrying it through the
    // rows it puts aside for the triggers. The key is the key column's value where that is the
    // source's.
    std::string viewColumns = "NULL AS kelvane_place", selected = "s.rowid";
    std::vector<std::string> newValue(targetColumns.size());
    std::string key;
    for (std::size_t i = 0; i < targetColumns.size(); ++i) {
        std::optional<std::string> literal;
        if (fixed[i]) literal = LiteralOf(*fixed[i]);
        if (literal) {
            newValue[i] = std::move(*literal);
            continue;
        }
        const std::string column = "kelvane_c" + std::to_string(i);
        viewColumns += ", NULL AS " + column;
        selected += ", " + values[i];
        newValue[i] = "NEW." + column;
        if (!fixed[i] && SameName(targetColumns[i], keyColumn)) key = newValue[i];
    }
    if (key.empty()) {
        viewColumns += ", NULL AS kelvane_key";
        selected += ", s." + QuoteIdentifier(keyName);
        key = "NEW.kelvane_key";
    }
    std::string assignments, names, newValues;
    for (std::size_t i = 0; i < targetColumns.size(); ++i) {
        if (i > 0) assignments += ", ", names += ", ", newValues += ", ";
        assignments += QuoteIdentifier(targetColumns[i]) + " = " + newValue[i];
        names += QuoteIdentifier(targetColumns[i]);
        newValues += newValue[i];
    }
    const std::string table = QuoteIdentifier(request.table);
    // The columns a record most often leaves as they are: the key, and the fixed values the
    // rows written over are chosen by. Where they are indexed, a record that leaves them
    // byte for byte as they stand is saved without them, which spares the engine taking the
    // row out of their indexes and putting it back. Which of the two updates runs is decided
    // on the row before either saves, so a rule of the table runs once, as for one update.
    std::vector<std::string> steadyNames = {keyColumn};
    for (const auto& [name, value] : request.fixed) {
        if (NamedIn(request.writeOver->where, name)) steadyNames.push_back(name);
    }
    std::vector<bool> steady(targetColumns.size(), false);
    bool anySteady = false;
    if (!ForeignKeysEnforced(db)) {
        const std::vector<std::string> indexed = IndexedColumns(db, request.table);
        const std::vector<std::string> triggers = TriggerTexts(db, request.table);
        for (std::size_t i = 0; i < targetColumns.size(); ++i) {
            const auto named = [&](const std::string& name) {
                return SameName(name, targetColumns[i]);
            };
            if (std::none_of(steadyNames.begin(), steadyNames.end(), named) ||
                std::none_of(indexed.begin(), indexed.end(), named))
                continue;
            // A rule of the table that names the column (an update of it, or its value) sees
            // it saved as one update would.
            if (std::any_of(triggers.begin(), triggers.end(), [&](const std::string& text) {
                    return NamedIn(text, targetColumns[i]);
                }))
                continue;
            steady[i] = true;
            anySteady = true;
        }
    }
    std::string steadyAssignments, unchanged;
    for (std::size_t i = 0; i < targetColumns.size(); ++i) {
        const std::string& column = newValue[i];
        const std::string name = QuoteIdentifier(targetColumns[i]);
        if (steady[i]) {
            // A text or a binary value of the same bytes: what the update would store is what
            // is there. (Texts and binary values sort after every number, and a number never
            // equals either: a number is saved in full, so that 1 and 1.0 stay apart.) The
            // unary plus keeps the engine from going by an index of the column: the row is
            // sought by its id alone.
            if (!unchanged.empty()) unchanged += " AND ";
            unchanged += column + " >= '' AND +" + name + " IS " + column + " COLLATE BINARY";
        } else {
            if (!steadyAssignments.empty()) steadyAssignments += ", ";
            steadyAssignments += name + " = " + column;
        }
    }
    if (steadyAssignments.empty()) anySteady = false;  // a table of nothing but such columns

    const auto function = [&](const char* name, int args, auto fn) {
        return sqlite3_create_function_v2(db, name, args, SQLITE_UTF8, this, fn, nullptr, nullptr,
                                          nullptr) == SQLITE_OK;
    };
    if (!function(kFindFunction, 2, &findRow) || !function(kUpdatedFunction, 1, &updatedRow) ||
        !function(kAddedFunction, 2, &addedRow) || !function(kFoundFunction, 1, &foundRow))
        return false;
    // Two triggers, one for a record whose key is found and one for a record to add, each run
    // only for its own records: a record's statements are those of its case alone. The
    // look-up is made once per record, by whichever trigger the engine runs first, and the
    // other is given the same answer, so that the order the engine runs them in does not
    // matter. The triggers' statements name the table unqualified, as a trigger must: the
    // target's own file is searched before the attached one.
    target_->exec(std::string("CREATE TEMP VIEW ") + kWriteView + " AS SELECT " + viewColumns);
    const std::string find = std::string(kFindFunction) + "(NEW.kelvane_place, " + key + ")";
    // Which of the two updates saves a record is decided on the row before either saves (the
    // second runs only when the first changed no row, and then only where the first did not
    // apply), so that a rule of the table runs once, as for one update.
    const std::string update =
        anySteady
            ? "UPDATE " + table + " SET " + steadyAssignments + " WHERE rowid = " + find + " AND " +
                  unchanged + "; UPDATE " + table + " SET " + assignments +
                  " WHERE rowid = " + kFoundFunction + "(changes()) AND NOT (" + unchanged + "); "
            : "UPDATE " + table + " SET " + assignments + " WHERE rowid = " + find + "; ";
    const std::string on = std::string(" INSTEAD OF INSERT ON ") + kWriteView + " WHEN " + find;
    target_->exec(std::string("CREATE TEMP TRIGGER ") + kWriteTrigger + on + " IS NOT NULL BEGIN " +
                  update + "SELECT " + kUpdatedFunction + "(changes()); END");
    target_->exec(std::string("CREATE TEMP TRIGGER ") + kAddTrigger + on + " IS NULL BEGIN " +
                  "INSERT INTO " + table + " (" + names + ") VALUES (" + newValues + "); SELECT " +
                  kAddedFunction + "(changes(), last_insert_rowid()); END");
    insert_ = std::make_unique<Statement>(
        db, std::string("INSERT INTO temp.") + kWriteView + " SELECT " + selected + from);
    return true;
}

void EngineTableCopy::dropWriteOver() noexcept {
    if (!writeOver_) return;
    writeOver_ = false;
    sqlite3* db = target_->handle();
    sqlite3_exec(db,
                 (std::string("DROP TRIGGER IF EXISTS temp.") + kWriteTrigger +
                  "; DROP TRIGGER IF EXISTS temp." + kAddTrigger + "; DROP VIEW IF EXISTS temp." +
                  kWriteView)
                     .c_str(),
                 nullptr, nullptr, nullptr);
    for (const auto& [name, args] :
         {std::pair{kFindFunction, 2}, std::pair{kUpdatedFunction, 1}, std::pair{kAddedFunction, 2},
          std::pair{kFoundFunction, 1}, std::pair{kPlaceFunction, 2}}) {
        sqlite3_create_function_v2(db, name, args, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
    }
}

// For each target row the copy may write over, as the engine reads it: its key put in the map.
void EngineTableCopy::placeRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* self = static_cast<EngineTableCopy*>(sqlite3_user_data(ctx));
    if (!Guarded(ctx, [&] {
            if (auto key = self->matchKey_(ValueOf(argv[1])))
                self->places_.put(*key, sqlite3_value_int64(argv[0]));
        }))
        return;
    sqlite3_result_null(ctx);
}

// Each trigger's condition for a record: the id of the row of its key, or none. The first
// call for a record looks the key up and notes the record's place and key; the calls after it
// for the same record give the same answer, whatever the first trigger has saved since.
void EngineTableCopy::findRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* self = static_cast<EngineTableCopy*>(sqlite3_user_data(ctx));
    const std::int64_t place = sqlite3_value_int64(argv[0]);
    if (self->lookedUp_ && *self->lookedUp_ == place) {
        resultFound(ctx, self->found_);
        return;
    }
    self->lookedUp_.reset();
    self->found_.reset();
    self->steadyChanges_ = 0;
    if (!Guarded(ctx, [&] {
            Value value = ValueOf(argv[1]);
            std::optional<std::string> key = self->matchKey_(value);
            if (!key) throw std::runtime_error("The record has no key to match");
            self->found_ = self->places_.find(*key);
            self->currentKey_ = std::move(*key);
            self->notedPlaces_.push_back(place);
            self->notedValues_.push_back(std::move(value));
            self->notedOver_.push_back(self->found_.has_value());
        }))
        return;
    self->lookedUp_ = place;
    resultFound(ctx, self->found_);
}

// Between the update that leaves the steady columns and the one that saves them all: how
// many rows the first changed, and the row the second is to save, none when the first did.
void EngineTableCopy::foundRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* self = static_cast<EngineTableCopy*>(sqlite3_user_data(ctx));
    self->steadyChanges_ = self->found_ ? sqlite3_value_int64(argv[0]) : 0;
    resultFound(ctx, self->steadyChanges_ == 0 ? self->found_ : std::nullopt);
}

// After the update of a record whose key was found: that it changed its one row (a rule of
// the target may have dropped the save).
void EngineTableCopy::updatedRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* self = static_cast<EngineTableCopy*>(sqlite3_user_data(ctx));
    const std::int64_t changed = self->steadyChanges_ + sqlite3_value_int64(argv[0]);
    self->steadyChanges_ = 0;
    if (!self->found_ || changed != 1) {
        sqlite3_result_error(ctx, "The record was not saved: the table changed no row", -1);
        return;
    }
    ++self->saved_;
    sqlite3_result_null(ctx);
}

// After the INSERT of a record whose key was not found: that it added one row, whose key the
// records that follow then find.
void EngineTableCopy::addedRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* self = static_cast<EngineTableCopy*>(sqlite3_user_data(ctx));
    sqlite3_result_null(ctx);
    if (self->found_) return;
    if (sqlite3_value_int64(argv[0]) != 1) {
        sqlite3_result_error(ctx, "The record was not saved: the table changed no row", -1);
        return;
    }
    if (!Guarded(ctx, [&] { self->places_.put(self->currentKey_, sqlite3_value_int64(argv[1])); }))
        return;
    ++self->saved_;
}

long EngineTableCopy::copyNext(long rows, std::vector<Value>& reported,
                               std::vector<bool>& wroteOver) {
    notedPlaces_.clear();
    notedValues_.clear();
    notedOver_.clear();
    lookedUp_.reset();
    const std::size_t keysBefore = places_.size();
    saved_ = 0;
    if (rows <= 0) return 0;
    for (const auto& [index, value] : fixed_) insert_->bind(index, value);
    insert_->bind(afterParam_, Value(after_));
    insert_->bind(lastParam_, Value(lastRow_));
    insert_->bind(limitParam_, Value(static_cast<std::int64_t>(rows)));
    const auto n = [&] {
        try {
            insert_->step();  // resets and throws on a refusal
            insert_->reset();
            const auto noted = static_cast<long>(notedPlaces_.size());
            // A save into the view changes no row of its own: the trigger counts its saves.
            if ((writeOver_ ? saved_ : sqlite3_changes(target_->handle())) != noted)
                throw Error("The record was not saved: the table changed no row");
            return noted;
        } catch (...) {
            // The rows the statement added are undone: so are their keys.
            places_.shrinkTo(keysBefore);
            throw;
        }
    }();
    if (n == 0) return 0;
    after_ = notedPlaces_.back();
    copied_ += n;
    reported.insert(reported.end(), std::make_move_iterator(notedValues_.begin()),
                    std::make_move_iterator(notedValues_.end()));
    notedValues_.clear();
    if (writeOver_)
        wroteOver.insert(wroteOver.end(), notedOver_.begin(), notedOver_.end());
    else
        wroteOver.insert(wroteOver.end(), static_cast<std::size_t>(n), false);
    return n;
}

}  // namespace kelvane::db::detail
