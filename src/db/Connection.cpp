#include "Connection.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Error.h"
#include "JournalMode.h"
#include "TemporaryCopy.h"

namespace kelvane::db::detail {

void ThrowClosed() { throw Error("Object is closed."); }

namespace {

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
    rollback();
    cache_.clear();
    if (!readOnly_) {
        // Leave the file in rollback-journal mode, whole on its own without a -wal beside it,
        // so that any engine or shell reads it. While another handle still has the file open
        // the switch fails at once (no busy wait) and the last one to close makes it.
        sqlite3_busy_timeout(db_.get(), 0);
        sqlite3_exec(db_.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    }
    db_.reset();
    auto& open = openFiles();
    std::lock_guard lock(open.mutex);
    const auto at = std::find(open.files.begin(), open.files.end(), file_);
    if (at != open.files.end()) open.files.erase(at);
    copy_.reset();
}

}  // namespace kelvane::db::detail
