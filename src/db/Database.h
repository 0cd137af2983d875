#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Recordset.h"
#include "TableDefs.h"
#include "Value.h"

namespace kelvane::db {

namespace detail {
class Connection;
}

// An open database file. Movable, not copyable; closed by Close() or when destroyed.
// Every save is committed at once: the layer never holds a transaction open between calls.
class Database {
public:
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs a query in the engine's dialect (ucase(), [bracketed names], column names in any
    // letter case). Values go in only as bound parameters (`?` in the text, in order).
    // A query on one table ("select ... from T [where ...] [order by ...]") gives an updatable
    // recordset whose membership is fixed when it opens; any other query gives a read-only one.
    Recordset OpenRecordset(std::string_view sql, std::vector<Value> params = {});

    // The table definitions of the file.
    TableDefList& TableDefs();
    // A new, not yet appended, table definition.
    TableDef CreateTableDef(std::string name);

    // Checks, before they are written, that the indexes of these tables match them (names
    // in any letter case; a table the file lacks is passed over). Throws Error naming the
    // file, the table and the index when one does not.
    void CheckTables(const std::vector<std::string>& tables);

    // Closes the file; closing a closed database does nothing. Recordsets still open on it
    // are closed with it.
    void Close();
    bool isOpen() const noexcept;

    // The path the database was opened with.
    const std::string& Name() const noexcept;

private:
    friend class DBEngine;
    explicit Database(std::shared_ptr<detail::Connection> conn);

    std::shared_ptr<detail::Connection> conn_;
    std::unique_ptr<TableDefList> tableDefs_;
};

// `name` as a bracketed identifier for the engine's dialect ([Key Col]); a name that holds a
// closing bracket is quoted with double quotes instead, so no name can end the identifier.
std::string BracketName(std::string_view name);

}  // namespace kelvane::db
