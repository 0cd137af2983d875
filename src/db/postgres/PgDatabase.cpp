/*
 * Serves the database layer's operations on a PostgreSQL server by passing them to one shared
 * session and to the helpers for rows, table definitions and advisory locks. Open connects first
 * and only then builds the object, so a PgDatabase starts with a session. Row sources and name
 * locks are handed the same session, which makes their work part of whatever transaction is open
 * on it.
 */
#include "PgDatabase.h"

#include "AdvisoryLock.h"
#include "PgRows.h"
#include "PgTableDefs.h"

namespace kelvane::db::postgres {

std::shared_ptr<PgDatabase> PgDatabase::Open(std::string_view name, std::string password,
                                             bool readOnly) {
    auto session = PgSession::Open(name, std::move(password));
    // Sets the default for transactions that start later in this session, so it must run before
    // any reading or writing begins.
    if (readOnly) session->exec("SET default_transaction_read_only = on");
    return std::make_shared<PgDatabase>(std::move(session), std::string(name));
}

PgDatabase::PgDatabase(std::shared_ptr<PgSession> session, std::string name)
    : session_(std::move(session)), name_(std::move(name)) {}

PgDatabase::~PgDatabase() { close(); }

void PgDatabase::close() noexcept {
    // Closing the connection ends an open transaction on the server: it is rolled back.
    session_->close();
}

void PgDatabase::readTogether(const std::function<void()>& body) {
    session_->transaction(body, false);
}

std::unique_ptr<detail::RowSource> PgDatabase::openRows(std::string_view sql,
                                                        const std::vector<Value>& params,
                                                        std::vector<std::string>& names) {
    return OpenPgRows(session_, sql, params, names);
}

void PgDatabase::begin(bool write) { session_->beginBatch(write); }

void PgDatabase::commit() { session_->commitBatch(); }

void PgDatabase::rollbackBegun() noexcept { session_->rollbackBatch(); }

std::vector<detail::TableShape> PgDatabase::readTables() {
    std::vector<detail::TableShape> tables;
    // The definitions are a temporary list used only here, so their names and fields are moved out
    // rather than copied.
    for (PgTable& t : ReadTableDefs(*session_))
        tables.push_back({std::move(t.name), std::move(t.fields)});
    return tables;
}

void PgDatabase::createTable(const detail::TableShape& table) {
    CreateTable(*session_, table.name, table.fields);
}

void PgDatabase::dropTable(std::string_view name) { DropTable(*session_, std::string(name)); }

bool PgDatabase::zeroLengthAllowed(const std::string& table, const std::string& column) {
    return ZeroLengthAllowed(*session_, table, column);
}

void PgDatabase::setZeroLengthAllowed(const std::string& table, const std::string& column,
                                      bool allow) {
    SetZeroLengthAllowed(*session_, table, column, allow);
}

void PgDatabase::checkTables(const std::vector<std::string>&) {
    // The server keeps its indexes whole itself, and checks its pages as it reads them: there
    // is no damaged index left by a crashed writer for a run to find.
    session_->handle();
}

// Returns null when another session holds the name. Otherwise the result hides its type but still
// destroys an AdvisoryLock, so letting go of the last copy unlocks the name; the caller must keep
// it as long as the lock is needed.
std::shared_ptr<void> PgDatabase::tryLockName(std::string_view name) {
    auto lock = AdvisoryLock::TryTake(session_, name);
    if (!lock) return nullptr;
    return std::make_shared<AdvisoryLock>(std::move(*lock));
}

}  // namespace kelvane::db::postgres
