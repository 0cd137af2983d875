/*
 * Carries the layer's session interface over to a single PgSession, held jointly with whoever else
 * has the pointer. Whether the database is open is asked of that session on each call, while the
 * name is kept here. Queries go through readTogether and openRows, begin pairs with commit or
 * rollbackBegun, and tables are described and made through TableShape.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "PgSession.h"
#include "db/Session.h"

namespace kelvane::db::postgres {

// A server database as the layer's Database sees it: recordsets, transactions, table
// definitions and named locks on one PgSession.
class PgDatabase : public detail::Session {
public:
    // Connects (see PgSession::Open). A database opened `readOnly` refuses every change.
    static std::shared_ptr<PgDatabase> Open(std::string_view name, std::string password,
                                            bool readOnly);

    explicit PgDatabase(std::shared_ptr<PgSession> session, std::string name);
    ~PgDatabase() override;

    const std::string& name() const noexcept override { return name_; }
    bool isOpen() const noexcept override { return session_->isOpen(); }
    void close() noexcept override;

    void readTogether(const std::function<void()>& body) override;
    std::unique_ptr<detail::RowSource> openRows(std::string_view sql,
                                                const std::vector<Value>& params,
                                                std::vector<std::string>& names) override;

    void begin(bool write) override;
    void commit() override;
    void rollbackBegun() noexcept override;

    std::vector<detail::TableShape> readTables() override;
    void createTable(const detail::TableShape& table) override;
    void dropTable(std::string_view name) override;
    bool zeroLengthAllowed(const std::string& table, const std::string& column) override;
    void setZeroLengthAllowed(const std::string& table, const std::string& column,
                              bool allow) override;
    void checkTables(const std::vector<std::string>& tables) override;
    std::shared_ptr<void> tryLockName(std::string_view name) override;

    // Dereferences the pointer unchecked, as isOpen() does, so the constructor must be given a
    // session that is not null. The reference is good only while something still holds that
    // session.
    PgSession& session() const { return *session_; }

private:
    std::shared_ptr<PgSession> session_;
    std::string name_;
};

}  // namespace kelvane::db::postgres
