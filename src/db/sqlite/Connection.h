#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "StatementCache.h"
#include "db/Session.h"
#include "db/files/RealFile.h"

namespace kelvane::db::detail {

class TemporaryCopy;

struct SqliteClose {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;

// One open database file. Shared by the Database and by every recordset and table definition
// made from it; Database::Close closes the file, after which every use throws Error.
class Connection : public Session, public std::enable_shared_from_this<Connection> {
public:
    // `file` is the file the path named when it was opened.
    Connection(std::string path, SqliteHandle db, bool readOnly, FileId file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The file it has open, and whether that file is encrypted.
    const FileId& file() const noexcept { return file_; }
    bool encrypted() const noexcept { return encrypted_; }
    // An encrypted file keeps its key in memory while it is open (overwritten when it
    // closes), so that another handle can attach it to copy rows from it; never shown.
    void keepKey(const std::string& key) {
        encrypted_ = true;
        key_ = key;
    }
    const std::string& key() const noexcept { return key_; }
    // The file the operator chose: path(), or for a converted copy the file it was made from.
    const std::string& name() const noexcept override { return name_.empty() ? path_ : name_; }
    // Makes this a connection to `copy`, the converted copy of the file `name`; the copy is
    // removed when the connection closes.
    void ownCopy(std::unique_ptr<TemporaryCopy> copy, std::string name);
    bool isOpen() const noexcept override { return db_ != nullptr; }
    // The engine handle; throws Error when the file has been closed.
    sqlite3* handle() const;

    // A prepared statement for `sql` from this connection's cache.
    ScopedStatement statement(std::string_view sql);
    // Runs statements that take no parameters and give no rows.
    void exec(const std::string& sql);
    // Runs `body` inside one transaction, committed when it returns and rolled back when it
    // throws; inside a transaction already begun, just runs it. Used for changes of design that
    // take more than one statement (`write`), and to read with one lock of the file what one
    // call reads. Never spans calls.
    template <class Body>
    void transaction(Body&& body, bool write = true);

    // A transaction that spans calls (Database::BeginTrans): the saves from begin() to
    // commit() are one commit. A save the engine refuses inside it leaves the saves before it
    // in the transaction. With `write` false only reads follow, under one read lock. Throws
    // Error when one is already under way.
    void begin(bool write) override;
    // Commits the transaction of begin(). Throws Error when none was begun, when the engine
    // has rolled it back already (a failure that ends the whole transaction), or when the
    // commit fails; the transaction's saves are then undone and none is under way.
    void commit() override;
    // Undoes the transaction of begin(); nothing happens when none is under way.
    void rollbackBegun() noexcept override;
    // A transaction of begin() is under way and the engine has not ended it.
    bool inBegun() const noexcept { return begun_ && db_ && !sqlite3_get_autocommit(db_.get()); }
    // Changes whenever a transaction of begin() starts or ends: what was read inside one
    // transaction is known to be unchanged by other handles only until then.
    std::uint64_t beginSerial() const noexcept { return beginSerial_; }

    // The engine's last error as an Error.
    [[noreturn]] void fail() const;

    // Closes the file; closing a closed connection does nothing.
    void close() noexcept override;

    void readTogether(const std::function<void()>& body) override;
    std::unique_ptr<RowSource> openRows(std::string_view sql, const std::vector<Value>& params,
                                        std::vector<std::string>& names) override;
    // A one-table query's rows are not read: its statements are only prepared.
    std::unique_ptr<RowSource> openRowsToAdd(std::string_view sql, const std::vector<Value>& params,
                                             std::vector<std::string>& names) override;
    std::vector<TableShape> readTables() override;
    void createTable(const TableShape& table) override;
    void dropTable(std::string_view name) override;
    bool zeroLengthAllowed(const std::string& table, const std::string& column) override;
    void setZeroLengthAllowed(const std::string& table, const std::string& column,
                              bool allow) override;
    void checkTables(const std::vector<std::string>& tables) override;
    std::shared_ptr<void> tryLockName(std::string_view name) override;
    std::unique_ptr<TableCopy> openTableCopy(Session& source,
                                             const TableCopyRequest& request) override;
    bool copiesTablesFrom(const Session& source) const override;

    // While a table copy reads another file attached to this handle, a write transaction
    // begins with `sql` (a write of nothing to this file) after a plain BEGIN, so that only
    // this file's write lock is taken, not the attached one's too: a commit of two files
    // costs twice the syncs. Empty: BEGIN IMMEDIATE.
    void setWriteLockSql(std::string sql) { writeLockSql_ = std::move(sql); }
    // Attaches `source` under `schema` to copy rows from it, until detachCopySource() or the
    // close of this handle: no longer, since a table name this file lacks would be found in
    // the attached one. False when it cannot be attached (a transaction under way, a key that
    // does not open it); nothing is attached then.
    bool attachCopySource(const Connection& source, const char* schema);
    void detachCopySource() noexcept;

private:
    // The rows of a query, those of a one-table query read only when `read`.
    std::unique_ptr<RowSource> openRows(std::string_view sql, const std::vector<Value>& params,
                                        std::vector<std::string>& names, bool read);
    // Runs a statement without parameters or rows, prepared once.
    void run(std::string_view sql);
    void rollback() noexcept;
    // Sets the journal mode just before the first write (outside a transaction), not on
    // opening: a file that is only read, or opened beside one that then fails to open, is
    // left exactly as it was.
    void prepareWrite();
    // Folds a grown write-ahead log into the file, between transactions.
    void foldLog() noexcept;
    static int walCommitted(void* self, sqlite3* db, const char* name, int pages);

    std::string path_;
    FileId file_;
    std::string name_;
    // Declared before db_, so removed after the handle is closed.
    std::unique_ptr<TemporaryCopy> copy_;
    SqliteHandle db_;
    bool readOnly_;
    bool encrypted_ = false;
    std::string key_;
    std::string writeLockSql_;
    // The file attached by attachCopySource, and under which name.
    std::optional<FileId> attachedFile_;
    std::string attachedSchema_;
    bool journalChosen_ = false;
    bool begun_ = false;  // a transaction of begin() is under way
    int walPages_ = 0;    // pages in the write-ahead log after the last commit
    std::uint64_t beginSerial_ = 0;
    // Declared after db_, so destroyed (finalized) before the handle closes.
    StatementCache cache_;
};

template <class Body>
void Connection::transaction(Body&& body, bool write) {
    if (!sqlite3_get_autocommit(handle())) {
        body();
        return;
    }
    if (write) prepareWrite();
    run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
        body();
        run("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

// Whether a connection of this process has the file open: then a log beside it is that
// connection's own, in use, and not left over.
bool OpenInThisProcess(const FileId& file);

}  // namespace kelvane::db::detail
