/*
 * Builds the SQL text that recreates a Jet table in SQLite. CreateTableSql joins the column
 * declarations and puts the primary key into the table itself; CreateIndexSql then makes a
 * statement for each remaining index. Both must agree on which index is the key, and both write
 * key columns through keyList, so order and direction come out alike. Nothing is executed here.
 */
#include "TableSchema.h"

#include <cctype>

namespace kelvane::convert {

namespace {

namespace T = jet::JetType;

std::string lower(const std::string& s) {
    std::string out = s;
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The index holds positions in the table's columns, with descending running parallel to them; a
// key on Name, then Date descending, gives "Name", "Date" DESC.
std::string keyList(const jet::JetTable& table, const jet::JetIndex& index) {
    std::string out;
    for (std::size_t k = 0; k < index.columns.size(); ++k) {
        if (k) out += ", ";
        out += QuotedName(table.columns[index.columns[k]].name);
        if (index.descending[k]) out += " DESC";
    }
    return out;
}

}  // namespace

// Doubling an inner quote keeps it from ending the identifier: a"b becomes "a""b".
std::string QuotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string ColumnDeclaration(const jet::JetColumn& c, jet::JetFormat format) {
    std::string type;
    switch (c.type) {
        case T::Boolean:
            type = "BOOLEAN";
            break;
        case T::Byte:
            type = "TINYINT";
            break;
        case T::Integer:
            type = "SMALLINT";
            break;
        case T::Long:
        case T::Complex:
            // The exact word INTEGER matters: as the only primary key column, it makes the column
            // an alias of SQLite's rowid.
            type = "INTEGER";
            break;
        // Exact decimal texts: a type name with TEXT in it gives text affinity, so SQLite
        // never turns "12.3400" into the real 12.34.
        case T::Currency:
            type = "CURRENCY_TEXT";
            break;
        case T::Numeric:
            type =
                "DECIMAL_TEXT(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
            break;
        case T::Single:
            type = "REAL";
            break;
        case T::Double:
            type = "DOUBLE";
            break;
        case T::DateTime:
            type = "DATETIME";
            break;
        case T::Guid:
            type = "GUID";
            break;
        case T::Text: {
            // The size is in bytes, and Jet3 keeps one byte per character where later formats take
            // two: a size of 100 gives VARCHAR(100) for Jet3, else VARCHAR(50).
            const int chars = format == jet::JetFormat::Jet3 ? c.size : c.size / 2;
            type = "VARCHAR(" + std::to_string(chars) + ") COLLATE NOCASE";
            break;
        }
        case T::Memo:
            type = "MEMO COLLATE NOCASE";
            break;
        case T::Binary:
            type = "VARBINARY(" + std::to_string(c.size) + ")";
            break;
        case T::Ole:
            type = "LONGBINARY";
            break;
        default:
            type = "BLOB";
            break;
    }
    return type + (c.required ? " NOT NULL" : "");
}

std::string CreateTableSql(const jet::JetTable& table, jet::JetFormat format) {
    std::string sql = "CREATE TABLE " + QuotedName(table.name) + " (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i) sql += ", ";
        sql +=
            QuotedName(table.columns[i].name) + " " + ColumnDeclaration(table.columns[i], format);
    }
    for (const jet::JetIndex& index : table.indexes) {
        if (!index.primaryKey) continue;
        sql += ", PRIMARY KEY (" + keyList(table, index) + ")";
        // SQLite accepts one PRIMARY KEY per table, so only the first index marked as such is
        // used.
        break;
    }
    return sql + ")";
}

std::vector<std::string> CreateIndexSql(const jet::JetTable& table, std::set<std::string>& taken) {
    std::vector<std::string> out;
    // Skips just the first primary key index, the one CreateTableSql has already declared; a
    // further one becomes an ordinary index.
    bool keyDone = false;
    for (const jet::JetIndex& index : table.indexes) {
        if (index.primaryKey && !keyDone) {
            keyDone = true;
            continue;
        }
        std::string name = index.name;
        // With Id taken, an index Id of table Orders becomes Orders_Id, then Orders_Id_2,
        // Orders_Id_3 and so on. The tests use lower case because SQLite ignores ASCII case in
        // names.
        if (taken.count(lower(name))) name = table.name + "_" + index.name;
        for (int n = 2; taken.count(lower(name)); ++n)
            name = table.name + "_" + index.name + "_" + std::to_string(n);
        // Recorded at once, so that the next index of this same table also avoids it.
        taken.insert(lower(name));
        out.push_back(std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " +
                      QuotedName(name) + " ON " + QuotedName(table.name) + " (" +
                      keyList(table, index) + ")");
    }
    return out;
}

}  // namespace kelvane::convert
