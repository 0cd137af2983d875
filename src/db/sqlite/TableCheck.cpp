/*
 * Compares the indexes of chosen tables with the tables themselves by means of ordinary queries.
 * CheckTables() finds each table and its indexes, and IndexFault() looks for rows without an entry
 * and then compares the totals. Its answer has three forms: an empty string for a match, a text
 * for a fault, and nullopt when it cannot tell, which hands the work to CheckWholeFile().
 */
#include "TableCheck.h"

#include <optional>

#include "Statement.h"
#include "db/Error.h"

namespace kelvane::db::detail {

namespace {

// Doubles the quotes inside a name: a"b becomes "a""b".
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::vector<std::vector<Value>> rows(sqlite3* db, const std::string& sql,
                                     const std::vector<Value>& params = {}) {
    Statement stmt(db, sql);
    stmt.bindAll(params);
    std::vector<std::vector<Value>> out;
    while (stmt.step()) {
        std::vector<Value> row;
        for (int i = 0; i < stmt.columnCount(); ++i) row.push_back(stmt.column(i));
        out.push_back(std::move(row));
    }
    return out;
}

long long count(sqlite3* db, const std::string& sql) { return rows(db, sql).at(0).at(0).integer(); }

// What is wrong with the index, empty when it matches its table; nullopt when the index is
// of a shape this check cannot query.
std::optional<std::string> IndexFault(sqlite3* db, const std::string& table,
                                      const std::string& index) {
    // An index on a and b gives x."a" IS t."a" AND x."b" IS t."b" AND, with the last AND joined to
    // the rowid term of the query below. IS is used because = would not match a null with a null,
    // and rows with null keys would count as missing.
    std::string match;
    for (const auto& col : rows(db, "PRAGMA index_xinfo(" + quoted(index) + ")")) {
        if (col.at(5).integer() == 0) continue;            // the row id and other non-key parts
        if (col.at(1).integer() < 0) return std::nullopt;  // an expression
        const std::string c = quoted(col.at(2).toText());
        match += "x." + c + " IS t." + c + " AND ";
    }
    const std::string t = quoted(table);
    const std::string i = quoted(index);
    try {
        const long long missing = count(
            db, "SELECT count(*) FROM " + t + " AS t NOT INDEXED WHERE NOT EXISTS (SELECT 1 FROM " +
                    t + " AS x INDEXED BY " + i + " WHERE " + match + "x.rowid = t.rowid)");
        // "WHERE 1" makes the engine walk the b-tree named rather than count another one.
        const long long inTable = count(db, "SELECT count(*) FROM " + t + " NOT INDEXED WHERE 1");
        // The totals catch surplus entries, which the first query cannot see: 10 rows and 11
        // entries give no missing row but unequal totals. The first query is needed as well, since
        // one missing and one surplus entry leave the totals equal.
        const long long inIndex =
            count(db, "SELECT count(*) FROM " + t + " INDEXED BY " + i + " WHERE 1");
        if (missing > 0)
            return std::to_string(missing) + " of its " + std::to_string(inTable) +
                   (inTable == 1 ? " row" : " rows") + " missing from the index";
        if (inIndex != inTable)
            return "the index holds " + std::to_string(inIndex) +
                   (inIndex == 1 ? " entry for " : " entries for ") + std::to_string(inTable) +
                   (inTable == 1 ? " row" : " rows");
        return std::string();
    } catch (const Error& e) {
        // The low byte is the primary code, so extended forms of SQLITE_CORRUPT count as damage
        // too: 779 & 0xFF is 11.
        if ((e.code() & 0xFF) == SQLITE_CORRUPT) return std::string(e.what());
        return std::nullopt;  // no query the engine can plan on this index
    }
}

void CheckWholeFile(sqlite3* db, const std::string& path) {
    // The argument 1 stops the check at the first problem; a sound file answers with the single
    // row "ok".
    const auto found = rows(db, "PRAGMA integrity_check(1)");
    const std::string first = found.empty() ? "no answer" : found[0].at(0).toText();
    if (first != "ok") throw Error("'" + path + "' is damaged (" + first + ")", SQLITE_CORRUPT);
}

}  // namespace

void CheckTables(sqlite3* db, const std::string& path, const std::vector<std::string>& tables) {
    for (const auto& wanted : tables) {
        const auto names = rows(
            db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
            {Value(wanted)});
        if (names.empty()) continue;
        // The name as the file spells it, which may differ in letter case from the one asked for.
        const std::string table = names[0][0].toText();
        for (const auto& index : rows(db, "PRAGMA index_list(" + quoted(table) + ")")) {
            const std::string name = index.at(1).toText();
            // The partial flag is the fifth column of the answer; a shorter row is taken as not
            // partial.
            const bool partial = index.size() > 4 && index.at(4).integer() != 0;
            const auto fault = partial ? std::nullopt : IndexFault(db, table, name);
            if (!fault) {
                // This check covers the whole file, so the remaining indexes and tables need no
                // check of their own.
                CheckWholeFile(db, path);
                return;
            }
            if (!fault->empty()) {
                throw Error("'" + path + "' is damaged: the index " + name + " of table " + table +
                                " does not match the table (" + *fault + ")",
                            SQLITE_CORRUPT);
            }
        }
    }
}

}  // namespace kelvane::db::detail
