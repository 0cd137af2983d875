/*
 * Keeps the rule against empty text in the database's own schema, as a pair of triggers per
 * column. The three functions share no state but the trigger names, which triggerName must build
 * alike for creating, finding and dropping them.
 */
#include "ZeroLengthRule.h"

#include "db/SqlText.h"

namespace kelvane::db::detail {

namespace {

// The length of the table name is part of the trigger name, so that no two (table, column)
// pairs share one (table "a_b" column "c" and table "a" column "b_c").
std::string triggerName(const std::string& table, const std::string& column, const char* what) {
    return "kelvane_nozls_" + std::to_string(table.size()) + "_" + table + "_" + column + "_" +
           what;
}

}  // namespace

// Either trigger alone makes the column count as refusing. NOCASE follows SQLite, which ignores
// ASCII case in table and column names.
bool ZeroLengthAllowed(Connection& conn, const std::string& table, const std::string& column) {
    ScopedStatement stmt = conn.statement(
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
        "(name = ?1 COLLATE NOCASE OR name = ?2 COLLATE NOCASE)");
    stmt->bind(1, Value(triggerName(table, column, "ins")));
    stmt->bind(2, Value(triggerName(table, column, "upd")));
    stmt->step();
    return stmt->column(0).integer() == 0;
}

void RefuseZeroLength(Connection& conn, const std::string& table, const std::string& column) {
    // A NULL passes, because NULL = '' is not true. Rows already stored are not examined.
    const std::string raise =
        "SELECT RAISE(ABORT, " +
        QuoteLiteral("Field '" + table + "." + column + "' cannot be a zero-length string.") +
        ") WHERE NEW." + QuoteIdentifier(column) + " = ''; END";
    const std::string on = " ON " + QuoteIdentifier(table) + " FOR EACH ROW BEGIN ";
    conn.exec("CREATE TRIGGER IF NOT EXISTS " + QuoteIdentifier(triggerName(table, column, "ins")) +
              " BEFORE INSERT" + on + raise);
    // Fires only when an UPDATE sets this column, so a row already holding "" can still have its
    // other columns changed.
    conn.exec("CREATE TRIGGER IF NOT EXISTS " + QuoteIdentifier(triggerName(table, column, "upd")) +
              " BEFORE UPDATE OF " + QuoteIdentifier(column) + on + raise);
}

void AcceptZeroLength(Connection& conn, const std::string& table, const std::string& column) {
    conn.exec("DROP TRIGGER IF EXISTS " + QuoteIdentifier(triggerName(table, column, "ins")));
    conn.exec("DROP TRIGGER IF EXISTS " + QuoteIdentifier(triggerName(table, column, "upd")));
}

}  // namespace kelvane::db::detail
