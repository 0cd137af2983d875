/*
 * Forwards the work on an open database to a Session shared with the recordsets and table
 * definitions made from it. A Database without a session, as after a move, is refused here or, in
 * the calls that do not throw, passed over. Close shuts the session but keeps the pointer, so a
 * closed Database still has its name.
 */
#include "Database.h"

#include "RecordsetImpl.h"
#include "Session.h"

namespace kelvane::db {

// The member conn_ is declared before tableDefs_ and so is set first; the list must be built from
// it, because the parameter is empty after the move.
Database::Database(std::shared_ptr<detail::Session> conn)
    : conn_(std::move(conn)), tableDefs_(new TableDefList(conn_)) {}

Database::Database(Database&&) noexcept = default;

Database& Database::operator=(Database&& other) noexcept {
    // Without this test, assigning an object to itself would close its own session. Close comes
    // before the pointer is replaced, since other holders could otherwise keep the old session
    // open.
    if (this != &other) {
        Close();
        conn_ = std::move(other.conn_);
        tableDefs_ = std::move(other.tableDefs_);
    }
    return *this;
}

Database::~Database() { Close(); }

Recordset Database::OpenRecordset(std::string_view sql, std::vector<Value> params,
                                  RecordsetOption option) {
    if (!conn_) detail::ThrowClosed();
    return Recordset(
        detail::RecordsetImpl::open(conn_, sql, params, option == RecordsetOption::AppendOnly));
}

void Database::BeginTrans(TransKind kind) {
    if (!conn_) detail::ThrowClosed();
    conn_->begin(kind == TransKind::Write);
}

void Database::CommitTrans() {
    if (!conn_) detail::ThrowClosed();
    conn_->commit();
}

void Database::Rollback() noexcept {
    if (conn_) conn_->rollbackBegun();
}

std::unique_ptr<TableCopy> Database::OpenTableCopy(Database& source,
                                                   const TableCopyRequest& request) {
    if (!conn_ || !source.conn_) detail::ThrowClosed();
    conn_->checkOpen();
    source.conn_->checkOpen();
    return conn_->openTableCopy(*source.conn_, request);
}

bool Database::CopiesTablesFrom(const Database& source) const {
    if (!conn_ || !source.conn_) detail::ThrowClosed();
    return conn_->copiesTablesFrom(*source.conn_);
}

TableDefList& Database::TableDefs() {
    // Null only after a move, not after Close. A move hands over the same list, so a reference to
    // it stays good until the new owner goes or is assigned over.
    if (!tableDefs_) detail::ThrowClosed();
    return *tableDefs_;
}

TableDef Database::CreateTableDef(std::string name) {
    if (!conn_) detail::ThrowClosed();
    conn_->checkOpen();
    return TableDef(conn_, std::move(name));
}

void Database::CheckTables(const std::vector<std::string>& tables) {
    if (!conn_) detail::ThrowClosed();
    conn_->checkOpen();
    conn_->checkTables(tables);
}

std::optional<NameLock> Database::TryLockName(std::string_view name) {
    if (!conn_) detail::ThrowClosed();
    conn_->checkOpen();
    std::shared_ptr<void> held = conn_->tryLockName(name);
    // Null from the session means the name is taken, so success must come back as a non-null
    // pointer even where there is nothing to lock.
    if (!held) return std::nullopt;
    return NameLock(std::move(held));
}

void Database::Close() {
    if (conn_) conn_->close();
}

bool Database::isOpen() const noexcept { return conn_ && conn_->isOpen(); }

const std::string& Database::Name() const noexcept {
    // Static, because the caller gets a reference that must outlive this call when there is no
    // session.
    static const std::string none;
    return conn_ ? conn_->name() : none;
}

}  // namespace kelvane::db
