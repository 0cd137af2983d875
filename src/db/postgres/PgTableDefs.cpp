/*
 * Maps the field types of TableDefs to PostgreSQL column types and back, and makes, reads and
 * drops tables through a PgSession. Whether a text column accepts the empty text is stored nowhere
 * but in a check constraint, which is found by its name. CreateTable and SetZeroLengthAllowed add
 * it, ReadTableDefs and ZeroLengthAllowed look for it, and all take the name from
 * ZeroLengthConstraintName, so a change to how names are built would orphan constraints already in
 * databases.
 */
#include "PgTableDefs.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>

#include "db/SqlText.h"
#include "db/TableDefs.h"

namespace kelvane::db::postgres {

namespace {

constexpr std::string_view kZeroLengthPrefix = "kelvane_nozls_";
// PostgreSQL cuts names at 63 bytes without a word.
constexpr std::size_t kLongestName = 63;

std::string collated(const std::string& type) {
    return type + " COLLATE " + detail::QuoteIdentifier(kNoCaseCollation);
}

// Clears `size` first, so that a value left from an earlier column cannot survive; it is set again
// just for a varchar or bpchar with a declared length.
int fieldTypeOf(const std::string& type, int typmod, std::optional<int>& size) {
    size.reset();
    if (type == "text" || type == "name" || type == "citext") return FieldType::Text;
    if (type == "varchar" || type == "bpchar") {
        // The server stores a declared length plus 4, and -1 when there is none: varchar(20)
        // arrives as 24 and gives size 20.
        if (typmod >= 4) {
            size = typmod - 4;
            return FieldType::Text;
        }
        // Tells a memo from an unsized text: PgDeclarationOf writes the first as varchar and the
        // second as text, so the two must stay distinct there.
        return type == "varchar" ? FieldType::Memo : FieldType::Text;
    }
    if (type == "bool") return FieldType::Boolean;
    if (type == "int2") return FieldType::Integer;
    // Not reversible: an int8 column reads as Long, which PgDeclarationOf declares as integer.
    if (type == "int4" || type == "int8" || type == "oid") return FieldType::Long;
    if (type == "float4" || type == "float8" || type == "numeric" || type == "money")
        return FieldType::Double;
    if (type == "timestamp" || type == "timestamptz" || type == "date" || type == "time" ||
        type == "timetz")
        return FieldType::Date;
    if (type == "bytea") return FieldType::LongBinary;
    // A type not named above, such as uuid or jsonb, shows as Text without a size.
    return FieldType::Text;
}

bool isText(int type) { return type == FieldType::Text || type == FieldType::Memo; }

}  // namespace

// `deterministic = false` is what makes 'ABC' = 'abc' hold: a deterministic collation breaks ICU's
// ties by comparing bytes.
void EnsureNoCaseCollation(PgSession& session) {
    session.exec(std::string("CREATE COLLATION IF NOT EXISTS ") +
                 detail::QuoteIdentifier(kNoCaseCollation) +
                 " (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
}

// `size` counts for Text alone and is ignored for the other types; an unknown type throws before
// any SQL is sent.
std::string PgDeclarationOf(int type, std::optional<int> size) {
    switch (type) {
        case FieldType::Boolean:
            return "boolean";
        case FieldType::Integer:
            return "smallint";
        case FieldType::Long:
            return "integer";
        case FieldType::Double:
            return "double precision";
        case FieldType::Date:
            return "timestamp";
        case FieldType::LongBinary:
            return "bytea";
        case FieldType::Memo:
            return collated("varchar");
        case FieldType::Text:
            return collated(size ? "varchar(" + std::to_string(*size) + ")" : "text");
        default:
            throw Error("Invalid field data type " + std::to_string(type) + ".");
    }
}

// The prefix takes 14 bytes, so a column name of up to 49 bytes is kept whole. A longer one
// becomes the prefix, '#' and 16 hex digits, 31 bytes in all; cut by the server instead, long
// names with the same beginning would collide.
std::string ZeroLengthConstraintName(std::string_view column) {
    std::string name = std::string(kZeroLengthPrefix) + std::string(column);
    if (name.size() <= kLongestName) return name;
    std::uint64_t h = 14695981039346656037ull;
    // The hash must give the same result in every build, since an existing constraint is found by
    // computing its name again; `unsigned char` keeps bytes above 127 independent of the
    // platform's char.
    for (unsigned char c : column) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(kZeroLengthPrefix) + "#" + hex;
}

std::optional<std::string> ZeroLengthColumnOf(std::string_view constraint) {
    if (constraint.substr(0, kZeroLengthPrefix.size()) != kZeroLengthPrefix) return std::nullopt;
    const std::string_view column = constraint.substr(kZeroLengthPrefix.size());
    // A hash cannot be turned back into a column name, so what follows '#' is not returned as one.
    if (column.empty() || column.front() == '#') return std::nullopt;
    return std::string(column);
}

std::vector<PgTable> ReadTableDefs(PgSession& session) {
    std::vector<PgTable> tables;
    // One read transaction, so that the columns and the constraints come from the same moment.
    session.transaction(
        [&] {
            // A column outside the primary key, or in a table without one, gets key position 0.
            // The order by oid and attnum keeps a table's rows together, which the loop below
            // relies on.
            const PgResult cols = session.run(
                "SELECT c.relname, a.attname, t.typname, a.atttypmod, "
                "COALESCE(array_position(p.conkey, a.attnum), 0) "
                "FROM pg_catalog.pg_class c "
                "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
                "AND NOT a.attisdropped "
                "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
                "LEFT JOIN pg_catalog.pg_constraint p ON p.conrelid = c.oid AND p.contype = 'p' "
                "WHERE c.relkind IN ('r', 'p') AND n.nspname = current_schema() "
                "ORDER BY c.oid, a.attnum");
            // starts_with rather than LIKE, where each '_' of the prefix would match any
            // character.
            const PgResult checks = session.run(
                "SELECT c.relname, k.conname FROM pg_catalog.pg_constraint k "
                "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
                "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                "WHERE n.nspname = current_schema() AND k.contype = 'c' "
                "AND starts_with(k.conname, $1)",
                {std::string(kZeroLengthPrefix)});
            // Pairs of table and constraint name, because a constraint name is unique just within
            // its table.
            std::set<std::pair<std::string, std::string>> refusing;
            for (int r = 0; r < checks.rows(); ++r)
                refusing.emplace(checks.value(r, 0).text(), checks.value(r, 1).text());

            std::vector<std::vector<std::string>> keys;
            for (int r = 0; r < cols.rows(); ++r) {
                const std::string table = cols.value(r, 0).text();
                if (tables.empty() || tables.back().name != table) {
                    tables.push_back({table, {}, {}});
                    keys.emplace_back();
                }
                const std::string column = cols.value(r, 1).text();
                const std::int64_t keyPosition = cols.value(r, 4).integer();
                // Columns come in column order, not key order: for columns a, b and key (b, a), a
                // has position 2 and goes to k[1], then b fills k[0].
                if (keyPosition > 0) {
                    auto& k = keys.back();
                    if (k.size() < static_cast<std::size_t>(keyPosition))
                        k.resize(static_cast<std::size_t>(keyPosition));
                    k[static_cast<std::size_t>(keyPosition - 1)] = column;
                }
                // Skipped after the key was noted, so a table made without a key reports
                // kHiddenKey as its primaryKey but not among its fields.
                if (column == kHiddenKey) continue;
                PgField f;
                f.name = column;
                f.type = fieldTypeOf(cols.value(r, 2).text(),
                                     static_cast<int>(cols.value(r, 3).integer()), f.size);
                // False for a field that is not text, whatever its constraints.
                f.allowZeroLength =
                    isText(f.type) && !refusing.contains({table, ZeroLengthConstraintName(column)});
                tables.back().fields.push_back(std::move(f));
            }
            for (std::size_t i = 0; i < tables.size(); ++i) tables[i].primaryKey = keys[i];
        },
        false);
    return tables;
}

void CreateTable(PgSession& session, const std::string& name, const std::vector<PgField>& fields,
                 const std::vector<std::string>& primaryKey) {
    if (fields.empty()) throw Error("No field defined--cannot append TableDef or Index.");
    std::string sql = "CREATE TABLE " + detail::QuoteIdentifier(name) + " (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += detail::QuoteIdentifier(fields[i].name) + " " +
               PgDeclarationOf(fields[i].type, fields[i].size);
        // A null still passes: the comparison then yields null, and a check refuses only false.
        if (isText(fields[i].type) && !fields[i].allowZeroLength) {
            sql += " CONSTRAINT " +
                   detail::QuoteIdentifier(ZeroLengthConstraintName(fields[i].name)) + " CHECK (" +
                   detail::QuoteIdentifier(fields[i].name) + " <> '')";
        }
    }
    if (primaryKey.empty()) {
        // GENERATED ALWAYS makes the server refuse an insert that supplies its own value for this
        // column.
        sql += std::string(", ") + detail::QuoteIdentifier(kHiddenKey) +
               " bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    } else {
        sql += ", PRIMARY KEY (";
        for (std::size_t i = 0; i < primaryKey.size(); ++i) {
            if (i > 0) sql += ", ";
            sql += detail::QuoteIdentifier(primaryKey[i]);
        }
        sql += ")";
    }
    sql += ")";
    // Within the transaction attempt() works through a savepoint, so a failed CREATE COLLATION is
    // undone alone and CREATE TABLE can still run.
    session.transaction([&] {
        // Two desks making it at once: the one that loses finds it made.
        session.attempt([&] { EnsureNoCaseCollation(session); });
        session.exec(sql);
    });
}

// Without CASCADE the server refuses the drop while another object, such as a view, depends on the
// table.
void DropTable(PgSession& session, const std::string& name) {
    session.exec("DROP TABLE " + detail::QuoteIdentifier(name));
}

// Goes by the constraint's name, not its expression, and so also returns true for a table or
// column that does not exist.
bool ZeroLengthAllowed(PgSession& session, const std::string& table, const std::string& column) {
    const PgResult r = session.run(
        "SELECT count(*) FROM pg_catalog.pg_constraint k "
        "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relname = $1 AND k.contype = 'c' "
        "AND k.conname = $2",
        {table, ZeroLengthConstraintName(column)});
    return r.value(0, 0).integer() == 0;
}

void SetZeroLengthAllowed(PgSession& session, const std::string& table, const std::string& column,
                          bool allow) {
    const std::string constraint = detail::QuoteIdentifier(ZeroLengthConstraintName(column));
    const std::string on = "ALTER TABLE " + detail::QuoteIdentifier(table);
    if (allow) {
        // Altering the table waits for every desk reading it: only done when there is
        // something to drop.
        if (!ZeroLengthAllowed(session, table, column))
            session.exec(on + " DROP CONSTRAINT IF EXISTS " + constraint);
        return;
    }
    // Adding a constraint whose name is taken would fail, so one already there ends the body early
    // and the transaction commits unchanged.
    session.transaction([&] {
        if (!ZeroLengthAllowed(session, table, column)) return;
        // NOT VALID skips the scan of existing rows, but later inserts and updates are checked,
        // even an update of another column in an old row holding ''.
        session.exec(on + " ADD CONSTRAINT " + constraint + " CHECK (" +
                     detail::QuoteIdentifier(column) + " <> '') NOT VALID");
    });
}

}  // namespace kelvane::db::postgres
