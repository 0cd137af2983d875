// The table definitions of a file: read from the engine's catalogue, made and dropped with
// its statements.
#include "Connection.h"
#include "Statement.h"
#include "ZeroLengthRule.h"
#include "db/DeclaredType.h"
#include "db/SqlText.h"

namespace kelvane::db::detail {

std::vector<TableShape> Connection::readTables() {
    // The names are collected first, and their statement is finalized before the columns of each
    // table are asked for. In the pattern the underscore is escaped because LIKE would otherwise
    // take it for any character: sqlite_sequence is left out, while a table named sqlite2 is kept.
    std::vector<std::string> names;
    {
        // Creation order: the order of the rows of the engine's own catalogue.
        Statement stmt(handle(),
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                       "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
        while (stmt.step()) names.push_back(stmt.column(0).text());
    }
    std::vector<TableShape> tables;
    for (const std::string& name : names) {
        TableShape table{name, {}};
        Statement info(handle(), "PRAGMA table_info(" + QuoteIdentifier(name) + ")");
        while (info.step()) {
            // Column 1 of the answer is the field's name and column 2 its declared type; a
            // declaration that is not text is read as an empty one.
            const Value declared = info.column(2);
            const ColumnType t = TypeOfDeclaration(declared.isText() ? declared.text() : "");
            // The last value is fixed, as no zero-length rule is looked up here;
            // zeroLengthAllowed() answers that for one column.
            table.fields.push_back({info.column(1).toText(), t.type, t.size, true});
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

void Connection::createTable(const TableShape& table) {
    // Two fields give CREATE TABLE "T" ("a" ..., "b" ...). A table without fields gives empty
    // parentheses, which the engine rejects as a syntax error.
    std::string sql = "CREATE TABLE " + QuoteIdentifier(table.name) + " (";
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const FieldShape& f = table.fields[i];
        if (i > 0) sql += ", ";
        sql += QuoteIdentifier(f.name) + " " + DeclarationOf(f.type, f.size);
    }
    sql += ")";
    // One transaction holds the table and its zero-length rules, and the table is made first
    // because the rules refer to it by name.
    transaction([&] {
        exec(sql);
        for (const FieldShape& f : table.fields) {
            if (IsTextType(f.type) && !f.allowZeroLength)
                RefuseZeroLength(*this, table.name, f.name);
        }
    });
}

void Connection::dropTable(std::string_view name) {
    // Dropping the table drops its triggers with it.
    exec("DROP TABLE " + QuoteIdentifier(name));
}

bool Connection::zeroLengthAllowed(const std::string& table, const std::string& column) {
    return ZeroLengthAllowed(*this, table, column);
}

void Connection::setZeroLengthAllowed(const std::string& table, const std::string& column,
                                      bool allow) {
    transaction([&] {
        if (allow) {
            AcceptZeroLength(*this, table, column);
        } else {
            RefuseZeroLength(*this, table, column);
        }
    });
}

}  // namespace kelvane::db::detail
