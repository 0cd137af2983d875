#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RowSource.h"
#include "TableCopy.h"
#include "Value.h"

namespace kelvane::db::detail {

// A column of a table as the table definitions show it: a FieldType code, the size of a sized
// text column, and whether a text column accepts the empty text.
struct FieldShape {
    std::string name;
    int type;
    std::optional<int> size;
    bool allowZeroLength = true;
};

struct TableShape {
    std::string name;
    std::vector<FieldShape> fields;
};

// One open database of one engine: what the layer's public classes (Database, Recordset,
// TableDefs) need of it. Shared by the Database and everything made from it; close() ends it,
// after which every use throws Error.
class Session {
public:
    virtual ~Session() = default;

    // The database as the operator named it (a file path, or a server database's name).
    virtual const std::string& name() const noexcept = 0;
    virtual bool isOpen() const noexcept = 0;
    // Closes it; closing a closed session does nothing.
    virtual void close() noexcept = 0;
    // Throws Error when closed.
    void checkOpen() const;

    // Runs `body` so that what it reads is of one moment (one read transaction, or the
    // transaction of begin() when one is under way).
    virtual void readTogether(const std::function<void()>& body) = 0;
    // The rows of a query in the layer's dialect: a one-table query updatable and keyed, any
    // other a read-only snapshot. `names` gets the column names.
    virtual std::unique_ptr<RowSource> openRows(std::string_view sql,
                                                const std::vector<Value>& params,
                                                std::vector<std::string>& names) = 0;
    // The same for a recordset that only adds rows: the query checked, its rows read only
    // where the engine cannot leave them (as by default); the recordset shows none of them.
    virtual std::unique_ptr<RowSource> openRowsToAdd(std::string_view sql,
                                                     const std::vector<Value>& params,
                                                     std::vector<std::string>& names) {
        return openRows(sql, params, names);
    }

    // A transaction that spans calls (Database::BeginTrans and CommitTrans).
    virtual void begin(bool write) = 0;
    virtual void commit() = 0;
    virtual void rollbackBegun() noexcept = 0;

    // The tables, in creation order, the engine's own left out.
    virtual std::vector<TableShape> readTables() = 0;
    // Creates the table in one transaction; a text field that does not accept the empty text
    // gets the rule that refuses it.
    virtual void createTable(const TableShape& table) = 0;
    virtual void dropTable(std::string_view name) = 0;
    virtual bool zeroLengthAllowed(const std::string& table, const std::string& column) = 0;
    virtual void setZeroLengthAllowed(const std::string& table, const std::string& column,
                                      bool allow) = 0;

    // Checks that the indexes of these tables match them (Database::CheckTables).
    virtual void checkTables(const std::vector<std::string>& tables) = 0;

    // A copy of rows of `source` into a table of this database inside the engine
    // (Database::OpenTableCopy); null where the engine has none, as by default.
    virtual std::unique_ptr<TableCopy> openTableCopy(Session& source,
                                                     const TableCopyRequest& request) {
        (void)source, (void)request;
        return nullptr;
    }
    // Whether openTableCopy may give one from `source`; not by default.
    virtual bool copiesTablesFrom(const Session& source) const {
        (void)source;
        return false;
    }

    // A lock on `name` across every program using the database, held while the returned
    // object lives; null when another connection holds it.
    virtual std::shared_ptr<void> tryLockName(std::string_view name) = 0;
};

// Error for any use of a closed database, recordset or definition.
[[noreturn]] void ThrowClosed();

}  // namespace kelvane::db::detail
