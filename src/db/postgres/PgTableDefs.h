#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PgSession.h"
#include "db/Session.h"

namespace kelvane::db::postgres {

// A column of a table, as TableDefs shows it.
using PgField = detail::FieldShape;

struct PgTable {
    std::string name;
    std::vector<PgField> fields;          // the hidden key column left out
    std::vector<std::string> primaryKey;  // the columns of its primary key, in key order
};

// The collation of every text column this engine makes: ICU's root locale at strength 2, so
// that texts compare, sort, group and are unique without regard to letter case (accents still
// count), as the file engine's NOCASE columns do. Nondeterministic collations are PostgreSQL
// 12's; LIKE does not take them before PostgreSQL 18 (the layer's queries use none).
inline constexpr const char* kNoCaseCollation = "kelvane_nocase";
// Creates the collation in the current schema when absent.
void EnsureNoCaseCollation(PgSession& session);

// The key column that tables made without a primary key get, so that their rows can be found
// again by a stable key (PostgreSQL's ctid changes when a row is updated). It is an identity
// column that the table definitions and "select *" of a recordset leave out.
inline constexpr const char* kHiddenKey = "kelvane_rowid";

// The column declaration for a new field: varchar(n), text (no size), varchar (memo), boolean,
// smallint, integer, double precision, timestamp, bytea; text types with kNoCaseCollation.
std::string PgDeclarationOf(int type, std::optional<int> size);

// The tables of the current schema in creation order, their columns in column order, with the
// field type each column's type maps to (text -> Text, varchar(n) -> Text of size n, varchar
// without a length -> Memo, bool -> Boolean, smallint -> Integer, integer and bigint -> Long,
// real, double and numeric -> Double, date and time types -> Date, bytea -> LongBinary).
std::vector<PgTable> ReadTableDefs(PgSession& session);

// Creates a table with `fields` in one transaction: a text field that does not accept the
// empty text gets its check constraint; without a primary key the table gets kHiddenKey.
void CreateTable(PgSession& session, const std::string& name, const std::vector<PgField>& fields,
                 const std::vector<std::string>& primaryKey = {});
void DropTable(PgSession& session, const std::string& name);

// A text column that refuses the empty text carries a check constraint of a fixed name
// ("kelvane_nozls_" and the column's name), added NOT VALID so that rows already in the table
// stay as they are, as a trigger on the file engine leaves them.
bool ZeroLengthAllowed(PgSession& session, const std::string& table, const std::string& column);
void SetZeroLengthAllowed(PgSession& session, const std::string& table, const std::string& column,
                          bool allow);
std::string ZeroLengthConstraintName(std::string_view column);
// The column a constraint of that form is about; nullopt for any other constraint (and for
// the hashed form used for names too long for the server).
std::optional<std::string> ZeroLengthColumnOf(std::string_view constraint);

}  // namespace kelvane::db::postgres
