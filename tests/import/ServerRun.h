#pragma once

#include <string>
#include <vector>

#include "ImportFixture.h"
#include "postgres/PgFixture.h"

namespace kelvane::test {

// Where one end of a run lives: the fixture's file, or a database on the test server.
enum class Place { File, Server };

// The two databases of a run, each a file path or a server database's connection info.
struct RunEnds {
    Place sourcePlace = Place::File;
    Place targetPlace = Place::File;
    std::string source;
    std::string target;
};

// Runs of the import with one end or both on the test server: the fixture files are made as
// for a file run, then copied onto server databases of their own.
class ServerImportTest : public PgTest {
public:
    // A database of the state's engine, the test role's password given for a server.
    db::Database open(KelvaneState& state, const std::string& name) const {
        return openEnd(state, name);
    }

protected:
    // The fixture's two files; each end placed on the server gets a fresh database holding
    // that file's tables and rows. With `oneDatabase` both ends are one server database,
    // built from the source file.
    RunEnds makeEnds(ImportFixture& f, const std::string& sourceSql, const std::string& targetSql,
                     Place source, Place target, bool oneDatabase = false);
    // A server database holding the tables and rows of the file at `path`.
    std::string copyOntoServer(const std::string& path);
    // Opens both ends into the fixture's state as the window would hold them, the test
    // role's password as the database password for a server end.
    void openEnds(ImportFixture& f, const RunEnds& ends) const;
    // The same for one end: a database of the state's engine.
    db::Database openEnd(KelvaneState& state, const std::string& name) const;

    // A query's rows on a server database as texts, a null shown as "<null>" (as QueryText).
    TextRows serverRows(const std::string& name, const std::string& sql) const;
    // Account, opstatus, LUseDate, LastUser, key and further column of a master table's rows
    // of the target, in the order they were added (by rowid on a file, by the hidden key on
    // the server).
    TextRows targetRows(const ImportFixture& f, const RunEnds& ends,
                        const std::string& table) const;
    // The target's accounts table, ordered by account.
    TextRows targetAccounts(const ImportFixture& f, const RunEnds& ends) const;
};

// The account row of ACME and its manufacturers, one per (key, name) in this order; a name
// "<null>" is a record without one.
std::string ManufacturersSql(const std::string& account,
                             const std::vector<std::pair<std::string, std::string>>& records);

// The keys of the "TABLE: KEY Transfered" lines of a log, in order.
std::vector<std::string> TransferedKeys(const std::string& log, const std::string& table);

// A table's key and further column, as `targetRows` gives them, of the rows of `account`.
std::vector<std::string> KeysOf(const TextRows& rows, const std::string& account);

}  // namespace kelvane::test
