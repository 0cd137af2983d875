#include "Connection.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "CaseBlindOrder.h"
#include "EngineTableCopy.h"
#include "JournalMode.h"
#include "KeyedRows.h"
#include "ReadSnapshot.h"
#include "Statement.h"
#include "TableCheck.h"
#include "db/Error.h"
#include "db/TableSelect.h"
#include "db/files/TemporaryCopy.h"

namespace kelvane::db::detail {

namespace {

// The size of write-ahead log (in pages) past which it is folded into the file, as the
// engine's own default.
constexpr int kFoldPages = 1000;

struct OpenFiles {
    std::mutex mutex;
    std::vector<FileId> files;  // one entry per open connection
};

OpenFiles& openFiles() {
    static OpenFiles open;
    return open;
}

}  // namespace

bool OpenInThisProcess(const FileId& file) {
    auto& open = openFiles();
    std::lock_guard lock(open.mutex);
    return std::find(open.files.begin(), open.files.end(), file) != open.files.end();
}

Connection::Connection(std::string path, SqliteHandle db, bool readOnly, FileId file)
    : path_(std::move(path)), file_(file), db_(std::move(db)), readOnly_(readOnly) {
    auto& open = openFiles();
    std::lock_guard lock(open.mutex);
    open.files.push_back(file_);
}

Connection::~Connection() { close(); }

void Connection::ownCopy(std::unique_ptr<TemporaryCopy> copy, std::string name) {
    copy_ = std::move(copy);
    name_ = std::move(name);
}

sqlite3* Connection::handle() const {
    if (!db_) ThrowClosed();
    return db_.get();
}

ScopedStatement Connection::statement(std::string_view sql) {
    if (walPages_ >= kFoldPages && sqlite3_get_autocommit(handle())) foldLog();
    ScopedStatement stmt = cache_.get(handle(), sql);
    if (!journalChosen_ && !stmt->readOnly()) prepareWrite();
    return stmt;
}

void Connection::exec(const std::string& sql) {
    prepareWrite();
    if (sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

void Connection::run(std::string_view sql) { statement(sql)->step(); }

void Connection::prepareWrite() {
    if (journalChosen_ || readOnly_ || !db_ || !sqlite3_get_autocommit(db_.get())) return;
    journalChosen_ = true;
    ChooseJournal(db_.get(), OnNetworkFileSystem(path_));
    // The engine would fold the log into the file inside the commit that grows it past its
    // limit: a commit would then return only after writing and syncing the file, milliseconds
    // during which the caller cannot yet have recorded what it committed (the audit log of a
    // batch). The log is folded in before the next statement instead.
    sqlite3_wal_hook(db_.get(), &Connection::walCommitted, this);
}

int Connection::walCommitted(void* self, sqlite3*, const char*, int pages) {
    static_cast<Connection*>(self)->walPages_ = pages;
    return SQLITE_OK;
}

void Connection::foldLog() noexcept {
    walPages_ = 0;
    sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void Connection::begin(bool write) {
    handle();
    if (begun_) throw Error("A transaction is already under way (BeginTrans twice).");
    write = write && !readOnly_;
    if (write) prepareWrite();
    // The write lock is taken at once, so that a file another program writes fails here and
    // not at the first save or, worse, at the commit.
    if (write && !writeLockSql_.empty()) {
        run("BEGIN");
        try {
            run(writeLockSql_);
        } catch (...) {
            rollback();
            throw;
        }
    } else {
        run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    begun_ = true;
    ++beginSerial_;
}

void Connection::commit() {
    handle();
    if (!begun_) throw Error("CommitTrans without BeginTrans.");
    begun_ = false;
    ++beginSerial_;
    if (sqlite3_get_autocommit(db_.get()))
        throw Error("The saves of the transaction were undone: the engine rolled it back.");
    try {
        run("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

void Connection::rollbackBegun() noexcept {
    if (!begun_) return;
    begun_ = false;
    ++beginSerial_;
    rollback();
}

void Connection::fail() const {
    throw Error(sqlite3_errmsg(db_.get()), sqlite3_extended_errcode(db_.get()));
}

void Connection::rollback() noexcept {
    if (db_ && !sqlite3_get_autocommit(db_.get()))
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Connection::close() noexcept {
    if (!db_) return;
    begun_ = false;
    ++beginSerial_;
    rollback();
    cache_.clear();
    // Detached first: the switch of journal below would be tried on it too.
    detachCopySource();
    if (!readOnly_) {
        // Leave the file in rollback-journal mode, whole on its own without a -wal beside it,
        // so that any engine or shell reads it. While another handle still has the file open
        // the switch fails at once (no busy wait) and the last one to close makes it.
        sqlite3_busy_timeout(db_.get(), 0);
        sqlite3_exec(db_.get(), "PRAGMA main.journal_mode=DELETE", nullptr, nullptr, nullptr);
    }
    db_.reset();
    explicit_bzero(key_.data(), key_.size());
    key_.clear();
    auto& open = openFiles();
    std::lock_guard lock(open.mutex);
    const auto at = std::find(open.files.begin(), open.files.end(), file_);
    if (at != open.files.end()) open.files.erase(at);
    copy_.reset();
}

void Connection::readTogether(const std::function<void()>& body) { transaction(body, false); }

std::unique_ptr<RowSource> Connection::openRows(std::string_view text,
                                                const std::vector<Value>& params,
                                                std::vector<std::string>& names) {
    return openRows(text, params, names, true);
}

std::unique_ptr<RowSource> Connection::openRowsToAdd(std::string_view text,
                                                     const std::vector<Value>& params,
                                                     std::vector<std::string>& names) {
    return openRows(text, params, names, false);
}

std::unique_ptr<RowSource> Connection::openRows(std::string_view text,
                                                const std::vector<Value>& params,
                                                std::vector<std::string>& names, bool read) {
    // Texts sort without regard to case on every file, whatever its columns declare.
    const std::string sql = CaseBlindOrder(text);
    std::unique_ptr<RowSource> rows;
    transaction(
        [&] {
            if (const auto query = ParseTableSelect(sql))
                rows = KeyedRows::open(shared_from_this(), *query, params, names, read);
            if (!rows) rows = ReadSnapshot(*this, sql, params, names);
        },
        false);
    return rows;
}

void Connection::checkTables(const std::vector<std::string>& tables) {
    transaction([&] { CheckTables(handle(), path(), tables); }, false);
}

std::shared_ptr<void> Connection::tryLockName(std::string_view) {
    // A run holds the whole file already: no other run can write to it meanwhile.
    handle();
    return std::make_shared<bool>(true);
}

bool Connection::attachCopySource(const Connection& source, const char* schema) {
    if (!sqlite3_get_autocommit(handle())) return false;  // ATTACH is refused inside one
    detachCopySource();
    cache_.clear();
    try {
        Statement attach(db_.get(), std::string("ATTACH DATABASE ?1 AS ") + schema + " KEY ?2");
        attach.bind(1, Value(source.path()));
        // Bound where it is, so that no copy of the key is left in memory; a plain file is
        // attached with none.
        sqlite3_bind_text(attach.raw(), 2, source.key().data(),
                          static_cast<int>(source.key().size()), SQLITE_STATIC);
        attach.step();
    } catch (const Error&) {
        return false;
    }
    attachedFile_ = source.file();
    attachedSchema_ = schema;
    // The decrypted pages of an encrypted file are kept for the runs of rows that follow.
    if (source.encrypted())
        sqlite3_exec(db_.get(), ("PRAGMA " + attachedSchema_ + ".cache_size = -32768").c_str(),
                     nullptr, nullptr, nullptr);
    // The key is checked by a first read.
    if (sqlite3_exec(db_.get(),
                     ("SELECT count(*) FROM " + attachedSchema_ + ".sqlite_master").c_str(),
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        detachCopySource();
        return false;
    }
    return true;
}

void Connection::detachCopySource() noexcept {
    if (!attachedFile_ || !db_) return;
    cache_.clear();
    sqlite3_exec(db_.get(), ("DETACH DATABASE " + attachedSchema_).c_str(), nullptr, nullptr,
                 nullptr);
    attachedFile_.reset();
    attachedSchema_.clear();
}

bool Connection::copiesTablesFrom(const Session& source) const {
    return dynamic_cast<const Connection*>(&source) != nullptr;
}

std::unique_ptr<TableCopy> Connection::openTableCopy(Session& source,
                                                     const TableCopyRequest& request) {
    auto* from = dynamic_cast<Connection*>(&source);
    if (!from) return nullptr;
    return EngineTableCopy::open(shared_from_this(), from->shared_from_this(), request);
}

}  // namespace kelvane::db::detail
