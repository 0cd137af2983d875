/*
 * Puts the two databases of an import run in files, on the test server or one in each, and reads
 * the target back as the same kind of text rows from either place. makeEnds builds both fixture
 * files first and copies onto the server those that a test wants there. openEnds then opens the
 * resulting names into the fixture's state, and targetRows and targetAccounts query whichever
 * place the target has. The free functions write source rows as SQL and reduce a log or a row set
 * to a list of keys.
 */
#include "ServerRun.h"

#include <algorithm>

#include "db/DBEngine.h"
#include "db/postgres/ServerName.h"
#include "support/CopyTables.h"

namespace kelvane::test {

namespace {

// A name as a quoted identifier of the server's SQL.
std::string Quoted(const std::string& name) { return '"' + name + '"'; }

}  // namespace

std::string ServerImportTest::copyOntoServer(const std::string& path) {
    const std::string name = makeDatabase();
    db::DBEngine engine;
    db::Database file = engine.OpenDatabase(path, false, false, ";PWD=");
    db::Database server = engine.OpenDatabase(name, false, false, ";PWD=" + password());
    CopyTables(file, server);
    return name;
}

RunEnds ServerImportTest::makeEnds(ImportFixture& f, const std::string& sourceSql,
                                   const std::string& targetSql, Place source, Place target,
                                   bool oneDatabase) {
    f.makeDatabases(sourceSql, targetSql);
    // Both ends start out as the fixture's file paths, so an end that stays a file needs nothing
    // more and only server ends are overwritten below.
    RunEnds ends{source, target, f.sourcePath, f.targetPath};
    if (source == Place::Server) ends.source = copyOntoServer(f.sourcePath);
    // Sharing one database needs both ends on the server. With a file as the source, `oneDatabase`
    // has no effect and the target is still copied from its own file.
    if (target == Place::Server)
        ends.target =
            oneDatabase && source == Place::Server ? ends.source : copyOntoServer(f.targetPath);
    return ends;
}

db::Database ServerImportTest::openEnd(KelvaneState& state, const std::string& name) const {
    // The name alone decides whether this is a server, and the password is added only then.
    const auto parsed = db::DatabaseName::Parse(name);
    return state.engine->OpenDatabase(parsed, false, false,
                                      ";PWD=" + (parsed.isServer() ? password() : ""));
}

void ServerImportTest::openEnds(ImportFixture& f, const RunEnds& ends) const {
    // The engine has to be there first, since openEnd opens both databases through it.
    f.state.engine.emplace();
    f.state.dbSource.emplace(openEnd(f.state, ends.source));
    f.state.dbTarget.emplace(openEnd(f.state, ends.target));
    f.state.impFilePath = f.dir.path().string() + "/";
    f.state.gDBOpen = true;
}

TextRows ServerImportTest::serverRows(const std::string& name, const std::string& sql) const {
    TextRows rows = RowsIn(name, sql);
    for (auto& row : rows) {
        for (auto& v : row) {
            if (v == "NULL") v = "<null>";
        }
    }
    return rows;
}

// The column order matters to KeysOf, which takes the account from position 0 and the key from
// position 4.
TextRows ServerImportTest::targetRows(const ImportFixture& f, const RunEnds& ends,
                                      const std::string& table) const {
    if (ends.targetPlace == Place::File) return f.targetRows(table);
    const MasterTableInfo& t = MasterTable(table);
    return serverRows(ends.target,
                      "SELECT \"Account\", \"opstatus\", \"LUseDate\", \"LastUser\", " +
                          Quoted(t.key) + ", " + Quoted(t.extra) + " FROM " + Quoted(t.name) +
                          " ORDER BY kelvane_rowid");
}

TextRows ServerImportTest::targetAccounts(const ImportFixture& f, const RunEnds& ends) const {
    const std::string columns =
        "Account, opstatus, CretDate, LUseDate, LastUser, AccName, Address, Phone, MaxComps";
    if (ends.targetPlace == Place::File)
        return f.target("SELECT " + columns + " FROM ccaccnts ORDER BY Account");
    std::string quoted;
    // The server folds unquoted names to lower case, so each is quoted by itself. The first pass
    // has at 0 and end 7, giving "Account", and goes on at 9. For the last name find returns npos,
    // which min cuts to the list's length.
    for (std::size_t at = 0; at < columns.size();) {
        const std::size_t end = std::min(columns.find(", ", at), columns.size());
        if (!quoted.empty()) quoted += ", ";
        quoted += Quoted(columns.substr(at, end - at));
        at = end + 2;
    }
    return serverRows(ends.target, "SELECT " + quoted + " FROM \"ccaccnts\" ORDER BY \"Account\"");
}

std::string ManufacturersSql(const std::string& account,
                             const std::vector<std::pair<std::string, std::string>>& records) {
    std::string sql = AccountRowSql(account, " ");
    for (const auto& [key, name] : records) {
        sql +=
            "INSERT INTO cManufac (Account, opstatus, LUseDate, LastUser, ManuCode, ManuName)"
            " VALUES (" +
            SqlLiteral(account) + ", ' ', '01011999', 'olduser', " + SqlLiteral(key) + ", " +
            (name == "<null>" ? std::string("NULL") : SqlLiteral(name)) + ");\n";
    }
    return sql;
}

std::vector<std::string> TransferedKeys(const std::string& log, const std::string& table) {
    std::vector<std::string> keys;
    const std::string head = table + ": ", tail = " Transfered";
    for (auto at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const auto end = log.find(tail, at);
        // A tail found only beyond the line's end belongs to another entry, so this head is passed
        // over. In "cManufac: A1 Transfered" the head takes 10 characters and the tail starts at
        // 12, which leaves "A1".
        if (end == std::string::npos || log.find("\r\n", at) < end) continue;
        keys.push_back(log.substr(at + head.size(), end - at - head.size()));
    }
    return keys;
}

std::vector<std::string> KeysOf(const TextRows& rows, const std::string& account) {
    std::vector<std::string> keys;
    for (const auto& row : rows) {
        if (row[0] == account) keys.push_back(row[4]);
    }
    return keys;
}

}  // namespace kelvane::test
