#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Recordset.h"
#include "TableCopy.h"
#include "TableDefs.h"
#include "Value.h"

namespace kelvane::db {

namespace detail {
class Session;
}

// What a transaction of BeginTrans is for: saves (the file's write lock is taken at once), or
// only reads, which then see the file as it stood at their first read, under one lock instead
// of one per read.
enum class TransKind { Write, Read };

// How DBEngine::TryLockDatabase holds a whole database: a run shares it with the other runs,
// a restore holds it alone.
enum class DatabaseUse { Run, Restore };

// A lock on a name of a database, across every program that uses it; released when the object
// goes or the database closes.
class NameLock {
public:
    NameLock(NameLock&&) noexcept = default;
    NameLock& operator=(NameLock&&) noexcept = default;

private:
    friend class Database;
    friend class DBEngine;
    explicit NameLock(std::shared_ptr<void> held) : held_(std::move(held)) {}
    std::shared_ptr<void> held_;
};

// An open database file. Movable, not copyable; closed by Close() or when destroyed.
// Every save is committed at once, unless the caller groups saves into one transaction with
// BeginTrans and CommitTrans: the layer holds a transaction open between calls only then.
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
    Recordset OpenRecordset(std::string_view sql, std::vector<Value> params = {},
                            RecordsetOption option = RecordsetOption::Default);

    // Groups the saves that follow into one transaction, committed by CommitTrans: a commit
    // costs about as much as a save, so many saves share one. A save refused inside it (a
    // duplicate, a missing value, a constraint) leaves the saves before it in the transaction,
    // as if it had not been tried. Until the commit, a kill of the program or a Rollback
    // undoes them all; once CommitTrans returns, they stay. Closing the file rolls back.
    // Throws Error when a transaction is already under way or the file cannot be locked.
    void BeginTrans(TransKind kind = TransKind::Write);
    // Commits the saves since BeginTrans. Throws Error when no transaction was begun, when the
    // engine undid it already (a failure that ends the whole transaction: a trigger's
    // rollback, a full disk), or when the commit fails; then none of those saves is in the
    // file and no transaction is under way.
    void CommitTrans();
    // Undoes the saves since BeginTrans; does nothing when no transaction is under way.
    void Rollback() noexcept;

    // A copy of rows of `source` (another database, or this one) into a table of this one
    // made inside the engine (TableCopyRequest says which rows and columns), or null when the
    // engine cannot make it: the databases are of different engines, an engine that has no
    // such copy, one of the files cannot be reached from the other, a transaction is under
    // way, or the tables do not fit the request (a target column the source lacks, a view). The
    // caller then copies record by record. Its runs of rows are saved in this database's
    // transactions (BeginTrans); it must go before either database closes.
    std::unique_ptr<TableCopy> OpenTableCopy(Database& source, const TableCopyRequest& request);
    // Whether OpenTableCopy may give a copy from `source`: both are of an engine that copies
    // rows itself. The tables may still not fit, and the copy then be null.
    bool CopiesTablesFrom(const Database& source) const;

    // The table definitions of the file.
    TableDefList& TableDefs();
    // A new, not yet appended, table definition.
    TableDef CreateTableDef(std::string name);

    // Checks, before they are written, that the indexes of these tables match them (names
    // in any letter case; a table the file lacks is passed over). Throws Error naming the
    // file, the table and the index when one does not.
    void CheckTables(const std::vector<std::string>& tables);

    // Takes the lock on `name` (names compare without regard to letter case), or nullopt when
    // another connection to the database holds it; does not wait. On a database file, which a
    // run holds whole, it always succeeds.
    std::optional<NameLock> TryLockName(std::string_view name);

    // Closes the file; closing a closed database does nothing. Recordsets still open on it
    // are closed with it.
    void Close();
    bool isOpen() const noexcept;

    // The path the database was opened with.
    const std::string& Name() const noexcept;

private:
    friend class DBEngine;
    explicit Database(std::shared_ptr<detail::Session> conn);

    std::shared_ptr<detail::Session> conn_;
    std::unique_ptr<TableDefList> tableDefs_;
};

// `name` as a bracketed identifier for the engine's dialect ([Key Col]); a name that holds a
// closing bracket is quoted with double quotes instead, so no name can end the identifier.
std::string BracketName(std::string_view name);

}  // namespace kelvane::db
