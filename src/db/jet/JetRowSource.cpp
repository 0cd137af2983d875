/*
 * Runs a one-table query over an Access file and keeps only the pointers of the rows that match,
 * so each later read goes back to the file through the session. The constructor resolves column
 * names, scans the table once, filters and, if asked, sorts; after that a position is an index
 * into the found rows followed by the rows inserted since. Inserts and updates go through the
 * session's save, which hands them a table writer, and then fetch the table definition again. Two
 * conversion functions carry values between the layer's type and the file's fields in each
 * direction.
 */
#include "JetRowSource.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "db/Error.h"
#include "db/SqlText.h"
#include "jet/ReadError.h"

namespace kelvane::db::detail {

namespace {

// The place of column `name` in the definition's columns; Error when there is none.
int ColumnNamed(const jet::TableDef& table, const std::string& name) {
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (SameName(table.columns[i].name, name)) return static_cast<int>(i);
    throw Error("no such column: " + name);
}

// The bound lies just under 2^63 (about 9.223e18), so a real that passes can be cast to a 64-bit
// integer without overflow. 3.0 passes; 3.5, infinities and NaN do not.
bool IsWhole(double d) { return std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18; }

// A text that reads whole as a number, as SQLite's numeric affinity reads it.
bool ParseNumber(const std::string& text, jet::JetField& out) {
    // An empty text has to be turned away here: strtoll would stop at its start, which is also its
    // end, and the text would pass as 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
        std::isspace(static_cast<unsigned char>(text.back())))
        return false;
    // The C conversions set errno on overflow but do not clear it on success, so it is zeroed
    // before each one.
    errno = 0;
    char* end = nullptr;
    const long long whole = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be consumed: "12" gives the integer 12, while "1.5" stops at the point
    // and falls through to strtod. Digits too long for 64 bits set errno and are tried as a real
    // as well.
    if (errno == 0 && end == text.c_str() + text.size()) {
        out.kind = jet::JetField::Kind::Integer;
        out.integer = whole;
        return true;
    }
    errno = 0;
    const double real = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(real)) return false;
    out.kind = jet::JetField::Kind::Real;
    out.real = real;
    return true;
}

}  // namespace

// The column type picks the target kind and the value's own kind picks the conversion; a value
// that does not convert goes through asIs unchanged. The field only views `storage`, so a caller
// needs one string per field and must not move or reuse it while the field is in use.
jet::JetField FieldOfValue(const jet::ColumnDef& column, const Value& value, std::string& storage) {
    namespace T = jet::JetType;
    using Kind = jet::JetField::Kind;
    jet::JetField out;
    if (value.isNull()) return out;
    auto asText = [&](std::string text) {
        storage = std::move(text);
        out.kind = Kind::Text;
        out.bytes = storage;
        return out;
    };
    auto asBlob = [&](std::string bytes) {
        storage = std::move(bytes);
        out.kind = Kind::Blob;
        out.bytes = storage;
        return out;
    };
    auto asIs = [&]() {
        if (value.isInteger()) {
            out.kind = Kind::Integer;
            out.integer = value.integer();
        } else if (value.isReal()) {
            out.kind = Kind::Real;
            out.real = value.real();
        } else if (value.isText()) {
            return asText(value.text());
        } else {
            return asBlob(std::string(value.blob().begin(), value.blob().end()));
        }
        return out;
    };
    switch (column.type) {
        case T::Boolean:
        case T::Byte:
        case T::Integer:
        case T::Long:
        case T::Complex:
            // A real 3.0 becomes the integer 3 and the text "7" the integer 7. A real 3.5 or the
            // text "abc" keeps its kind.
            if (value.isReal() && IsWhole(value.real())) {
                out.kind = Kind::Integer;
                out.integer = static_cast<std::int64_t>(value.real());
            } else if (!value.isText() || !ParseNumber(value.text(), out)) {
                asIs();
            }
            // Whole numbers are reduced to 0 or 1, so -1 and 5 are both saved as 1.
            if (column.type == T::Boolean && out.kind == Kind::Integer)
                out.integer = out.integer != 0 ? 1 : 0;
            return out;
        case T::Single:
        case T::Double:
            if (value.isInteger()) {
                out.kind = Kind::Real;
                out.real = static_cast<double>(value.integer());
            } else if (!value.isText() || !ParseNumber(value.text(), out)) {
                asIs();
            }
            // ParseNumber yields an integer for a text such as "12", so it is widened here; the
            // column gets 12.0 just as it would from an integer value.
            if (out.kind == Kind::Integer) {
                out.kind = Kind::Real;
                out.real = static_cast<double>(out.integer);
            }
            return out;
        case T::Currency:
        case T::Numeric:
        case T::Guid:
        case T::Text:
        case T::Memo:
            if (value.isInteger() || value.isReal()) return asText(value.toText());
            if (value.isBlob())
                return asText(std::string(value.blob().begin(), value.blob().end()));
            return asIs();
        case T::Binary:
        case T::Ole:
            if (value.isText()) return asBlob(value.text());
            return asIs();
        default:
            return asIs();
    }
}

Value ValueOfField(const jet::JetField& f) {
    switch (f.kind) {
        case jet::JetField::Kind::Null:
            return Value();
        case jet::JetField::Kind::Integer:
            return Value(f.integer);
        case jet::JetField::Kind::Real:
            return Value(f.real);
        case jet::JetField::Kind::Text:
            return Value(std::string(f.bytes));
        case jet::JetField::Kind::Blob:
            return Value(Blob(f.bytes.begin(), f.bytes.end()));
    }
    return Value();
}

JetRowSource::JetRowSource(std::shared_ptr<JetSession> session, const JetQuery& query,
                           const std::vector<Value>& params, std::vector<std::string>& names)
    : session_(std::move(session)), table_(session_->table(query.table)) {
    names.clear();
    // An empty list stands for "*". The definition may hold its columns in another order than
    // their columnIndex, so the places are sorted by it, while columns_ still stores places in the
    // definition, which is how row fields are indexed.
    if (query.columns.empty()) {
        std::vector<int> order(table_->columns.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return table_->columns[a].columnIndex < table_->columns[b].columnIndex;
        });
        for (const int i : order) {
            columns_.push_back(i);
            names.push_back(table_->columns[i].name);
        }
    } else {
        for (const std::string& name : query.columns) {
            columns_.push_back(ColumnNamed(*table_, name));
            // As the table spells it, as the engine of Kelvane files names such a column.
            names.push_back(table_->columns[columns_.back()].name);
        }
    }
    // Condition and sort columns are resolved before the scan, so an unknown name throws even when
    // the table has no rows. Both lists stay parallel to query.where and query.order, which are
    // indexed by the same k below.
    std::vector<int> conditions;
    for (const auto& c : query.where) conditions.push_back(ColumnNamed(*table_, c.column));
    std::vector<int> sortBy;
    for (const auto& o : query.order) sortBy.push_back(ColumnNamed(*table_, o.column));

    // The sort keys of each row found, when the query orders them.
    std::vector<std::vector<Value>> keys;
    try {
        session_->rows(*table_).forEach(
            [&](jet::RowPointer id, std::span<const jet::JetField> fields) {
                // Returning from the callback skips just this row; the scan goes on with the next
                // one.
                for (std::size_t k = 0; k < conditions.size(); ++k) {
                    if (!Meets(query.where[k], ValueOfField(fields[conditions[k]]), params)) return;
                }
                // When the query sorts, rows_ and keys grow together, so keys[i] belongs to
                // rows_[i]. Rows that fail a condition must add to neither.
                rows_.push_back(id);
                if (sortBy.empty()) return;
                std::vector<Value> key;
                for (const int i : sortBy) key.push_back(ValueOfField(fields[i]));
                keys.push_back(std::move(key));
            });
    } catch (const jet::ReadError& e) {
        session_->damaged(e);
    }
    if (!sortBy.empty()) {
        std::vector<std::size_t> order(rows_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Indexes are sorted rather than the rows, so that the keys stay in place. The first key
        // that differs decides, with its sign turned round for a descending column; rows equal in
        // every key keep the order of the scan.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            for (std::size_t k = 0; k < sortBy.size(); ++k) {
                const int c = CompareForOrder(keys[a][k], keys[b][k]);
                if (c != 0) return query.order[k].descending ? c > 0 : c < 0;
            }
            return false;
        });
        std::vector<jet::RowPointer> sorted;
        for (const std::size_t i : order) sorted.push_back(rows_[i]);
        rows_ = std::move(sorted);
    }
}

JetRowSource::~JetRowSource() = default;

// Stepping ends after the rows found at opening. Rows added since are reached by seek alone, and a
// step from one of them goes to the end.
void JetRowSource::next() {
    if (pos_ == kEnd) return;
    ++pos_;
    if (pos_ >= static_cast<std::int64_t>(rows_.size())) pos_ = kEnd;
}

// Positions count through rows_ and then added_: with 3 rows found and 1 added, 0 to 3 are valid
// and 3 is the added row. The end position, -1, is refused.
void JetRowSource::seek(std::int64_t position) {
    if (position < 0 || position >= static_cast<std::int64_t>(rows_.size() + added_.size()))
        throw Error("Not a valid bookmark.");
    pos_ = position;
}

bool JetRowSource::read(std::vector<Value>& row) {
    if (pos_ == kEnd) throw Error("No current record.");
    const std::size_t at = static_cast<std::size_t>(pos_);
    const jet::RowPointer id = at < rows_.size() ? rows_[at] : added_[at - rows_.size()];
    try {
        // Two kinds of failure are told apart by the nested try blocks: a ReadError from reading
        // this one pointer means the row is gone and gives false, while one raised outside that
        // read is reported as damage. `rows` is declared outside the inner block because `fields`
        // is used after it.
        jet::TableRows rows = session_->rows(*table_);
        std::span<const jet::JetField> fields;
        try {
            fields = rows.read(id);
        } catch (const jet::ReadError&) {
            return false;  // no longer a live row there
        }
        row.resize(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i)
            row[i] = ValueOfField(fields[columns_[i]]);
    } catch (const jet::ReadError& e) {
        session_->damaged(e);
    }
    return true;
}

// `values` and `set` follow the recordset's columns, while the writer wants one field for each
// column of the definition; columns_ maps between them. A column not set, or not in the query,
// keeps a default field. Where a query names a column twice, the later set value wins.
std::int64_t JetRowSource::insert(const std::vector<Value>& values, const std::vector<bool>& set) {
    jet::RowPointer id;
    session_->save(table_->name, [&](jet::TableWriter& writer) {
        const jet::TableDef& def = writer.definition();
        std::vector<jet::JetField> fields(def.columns.size());
        // Sized once and never grown, since the fields view the strings in it until the writer is
        // done.
        std::vector<std::string> storage(def.columns.size());
        for (std::size_t k = 0; k < columns_.size() && k < values.size(); ++k) {
            if (k >= set.size() || !set[k]) continue;
            const std::size_t i = static_cast<std::size_t>(columns_[k]);
            fields[i] = FieldOfValue(def.columns[i], values[k], storage[i]);
        }
        id = writer.insert(fields);
    });
    // Reached only if the save succeeded, so a failed insert leaves added_ alone. The definition
    // is fetched again because the save changed its counts.
    table_ = session_->table(table_->name);
    added_.push_back(id);
    return static_cast<std::int64_t>(rows_.size() + added_.size() - 1);
}

bool JetRowSource::update(const std::vector<Value>& values, const std::vector<bool>& set) {
    if (pos_ == kEnd) throw Error("No current record.");
    const std::size_t at = static_cast<std::size_t>(pos_);
    const jet::RowPointer id = at < rows_.size() ? rows_[at] : added_[at - rows_.size()];
    bool live = true;
    // The current row is read inside the save, and the writer gets a full row back: columns that
    // were not set carry their present values. If the row is gone, the body returns without
    // writing and the method gives false.
    session_->save(table_->name, [&](jet::TableWriter& writer) {
        const jet::TableDef& def = writer.definition();
        // The row as it is, with the columns set replaced.
        jet::TableRows rows = session_->rows(def);
        std::span<const jet::JetField> now;
        try {
            now = rows.read(id);
        } catch (const jet::ReadError&) {
            live = false;
            return;
        }
        std::vector<jet::JetField> fields(now.begin(), now.end());
        std::vector<std::string> storage(def.columns.size());
        // Texts and blobs are copied into this body's own strings, so that the fields no longer
        // depend on the row reader's bytes while the writer changes pages. A column replaced below
        // reuses its string for the new value.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].kind != jet::JetField::Kind::Text &&
                fields[i].kind != jet::JetField::Kind::Blob)
                continue;
            storage[i].assign(fields[i].bytes);
            fields[i].bytes = storage[i];
        }
        for (auto& f : fields) f.stored = {};
        for (std::size_t k = 0; k < columns_.size() && k < values.size(); ++k) {
            if (k >= set.size() || !set[k]) continue;
            const std::size_t i = static_cast<std::size_t>(columns_[k]);
            fields[i] = FieldOfValue(def.columns[i], values[k], storage[i]);
        }
        writer.update(id, fields);
    });
    table_ = session_->table(table_->name);
    return live;
}

}  // namespace kelvane::db::detail
