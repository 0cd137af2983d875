#include "ConvertToServer.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "db/Error.h"
#include "db/SqlText.h"
#include "db/postgres/PgPipeline.h"
#include "db/postgres/PgTableDefs.h"
#include "db/postgres/TextColumnValue.h"

namespace kelvane::convert {

namespace {

namespace pg = db::postgres;
using db::detail::QuoteIdentifier;

// Two conversions into one database at once: the second waits for the first to end, then
// finds its tables. Held until the transaction ends.
constexpr std::int64_t kConvertLock = 0x4B4C564E43565254;  // "KLVNCVRT"
// PostgreSQL cuts longer names without a word, which could make two names one.
constexpr std::size_t kLongestName = 63;
// How many of the tables found a refusal names.
constexpr std::size_t kTablesNamed = 5;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// `base` cut (at a character's start) so that `base` + `suffix` fits a server name.
std::string fitted(std::string base, const std::string& suffix) {
    const std::size_t room = kLongestName > suffix.size() ? kLongestName - suffix.size() : 0;
    if (base.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return base + suffix;
}

// An index's name, unique among the schema's names (tables, their keys' indexes, sequences
// and the indexes named so far, compared without regard to case): its own, else the table's
// name and its own, else that with a number.
std::string indexName(const std::string& table, const std::string& index,
                      std::set<std::string>& taken) {
    std::string name = fitted(index, "");
    if (taken.count(lower(name))) name = fitted(table + "_" + index, "");
    for (int n = 2; taken.count(lower(name)); ++n) {
        std::string suffix = "_";
        suffix += std::to_string(n);
        name = fitted(table + "_" + index, suffix);
    }
    taken.insert(lower(name));
    return name;
}

std::string keyList(const SourceTable& table, const SourceIndex& index) {
    std::string out;
    for (std::size_t k = 0; k < index.columns.size(); ++k) {
        if (k) out += ", ";
        out += QuoteIdentifier(table.columns[index.columns[k]].name);
        if (index.descending[k]) out += " DESC";
    }
    return out;
}

void refuseTables(pg::PgSession& session) {
    const auto& found = session.catalogue().tables;
    if (found.empty()) return;
    std::string names;
    for (std::size_t i = 0; i < found.size() && i < kTablesNamed; ++i)
        names += (i ? ", '" : "'") + found[i].name + "'";
    if (found.size() > kTablesNamed) names += ", ...";
    throw NotEmptyError(session.where() + " already holds " + std::to_string(found.size()) +
                        (found.size() == 1 ? " table (" : " tables (") + names +
                        "); kelvane-convert writes only into an empty database");
}

// A name the server would cut short is refused before anything is written: cut, it would no
// longer be the name the system's queries use, and two names could become one.
void checkNames(const SourceTable& table) {
    auto check = [&](const std::string& name, const std::string& what) {
        if (name.size() > kLongestName)
            throw db::Error(what + " is longer than the " + std::to_string(kLongestName) +
                            " bytes a server name may have; rename it in the file first.");
    };
    check(table.name, "The name of table '" + table.name + "'");
    for (const SourceColumn& c : table.columns)
        check(c.name, "The name of column '" + c.name + "' of table '" + table.name + "'");
}

void createTable(pg::PgSession& session, const SourceTable& table) {
    std::vector<pg::PgField> fields;
    // Every text column accepts the empty text while the rows go in: the rules come after,
    // for new rows only, as the source file enforces them.
    for (const SourceColumn& c : table.columns) fields.push_back({c.name, c.type, c.size, true});
    std::vector<std::string> key;
    for (int p : table.primaryKey) key.push_back(table.columns[p].name);
    pg::CreateTable(session, table.name, fields, key);
}

std::uint64_t copyRows(SourceTables& source, pg::PgSession& session, const SourceTable& table) {
    std::string sql = "INSERT INTO " + QuoteIdentifier(table.name) + " (";
    std::string marks;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        sql += (i ? ", " : "") + QuoteIdentifier(table.columns[i].name);
        marks += i ? ", $" : "$";
        marks += std::to_string(i + 1);
    }
    sql += ") VALUES (" + marks + ")";
    std::vector<std::size_t> texts;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const int type = table.columns[i].type;
        if (type == db::FieldType::Text || type == db::FieldType::Memo) texts.push_back(i);
    }
    pg::PgPipeline pipeline(session, sql);
    std::vector<db::Value> carried;
    const std::uint64_t rows = source.rows(table, [&](const std::vector<db::Value>& row) {
        // A binary value in a text column goes as the text it holds, as the import's saves
        // carry it, or fails the conversion naming the column.
        bool binaryText = false;
        for (std::size_t i : texts) binaryText = binaryText || row[i].isBlob();
        if (!binaryText) {
            pipeline.add(row);
            return;
        }
        carried = row;
        for (std::size_t i : texts)
            carried[i] = pg::ForTextColumn(std::move(carried[i]), table.columns[i].name);
        pipeline.add(carried);
    });
    pipeline.flush();
    return rows;
}

void finishTable(pg::PgSession& session, const SourceTable& table, std::set<std::string>& taken) {
    const std::string on = QuoteIdentifier(table.name);
    std::string notNull;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const bool inKey = std::find(table.primaryKey.begin(), table.primaryKey.end(),
                                     static_cast<int>(i)) != table.primaryKey.end();
        if (!table.columns[i].required || inKey) continue;
        notNull += std::string(notNull.empty() ? " " : ", ") + "ALTER COLUMN " +
                   QuoteIdentifier(table.columns[i].name) + " SET NOT NULL";
    }
    if (!notNull.empty()) session.exec("ALTER TABLE " + on + notNull);
    // Indexes after the rows: one sort instead of a tree grown row by row.
    for (const SourceIndex& index : table.indexes) {
        session.exec(std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " +
                     QuoteIdentifier(indexName(table.name, index.name, taken)) + " ON " + on +
                     " (" + keyList(table, index) + ")");
    }
    for (const SourceColumn& c : table.columns) {
        if ((c.type == db::FieldType::Text || c.type == db::FieldType::Memo) && !c.allowZeroLength)
            pg::SetZeroLengthAllowed(session, table.name, c.name, false);
    }
}

// Says which table a fault of the server is about.
template <class Body>
void forTable(const SourceTable& table, Body&& body) {
    try {
        body();
    } catch (const db::Error& e) {
        throw db::Error("Table '" + table.name + "': " + e.description(), e.code());
    }
}

}  // namespace

void ConvertToServer(SourceTables& source, pg::PgSession& session, const TableDone& tableDone) {
    const std::vector<SourceTable> tables = source.tables();
    for (const SourceTable& table : tables) checkNames(table);
    pg::PgTransaction transaction(session);
    session.run("SELECT pg_advisory_xact_lock($1)", {db::Value(kConvertLock)});
    refuseTables(session);
    pg::EnsureNoCaseCollation(session);
    for (const SourceTable& table : tables) forTable(table, [&] { createTable(session, table); });

    std::set<std::string> taken;
    const pg::PgResult names = session.run(
        "SELECT c.relname FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema()");
    for (int r = 0; r < names.rows(); ++r) taken.insert(lower(names.value(r, 0).text()));

    for (std::size_t i = 0; i < tables.size(); ++i) {
        std::uint64_t rows = 0;
        forTable(tables[i], [&] {
            rows = copyRows(source, session, tables[i]);
            finishTable(session, tables[i], taken);
        });
        if (tableDone) tableDone(tables[i].name, i + 1, tables.size(), rows);
    }
    transaction.commit();
}

}  // namespace kelvane::convert
