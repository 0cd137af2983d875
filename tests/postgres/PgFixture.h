#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/postgres/PgHandles.h"
#include "db/postgres/PgSession.h"

namespace kelvane::test {

// A fresh database on the test server that KELVANE_PG_TEST names (with the password in
// KELVANE_PG_TEST_PASSWORD), and any further ones makeDatabase() gives, all dropped again after
// the test. The test is skipped, with the reason printed, when KELVANE_PG_TEST is unset.
class PgTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The connection info of the test's own database, and the test role's password.
    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    const std::string& database() const { return database_; }
    std::shared_ptr<db::postgres::PgSession> open() const;
    // Another fresh database on the same server: its connection info.
    std::string makeDatabase();

    // Runs SQL on the test's database straight through libpq, not through the engine under
    // test; and reads every row of a query as texts ("NULL" for no value).
    void Sql(const std::string& sql) const;
    std::vector<std::vector<std::string>> Rows(const std::string& sql) const;
    // The same on another of the test's databases, named by its connection info.
    void SqlIn(const std::string& name, const std::string& sql) const;
    std::vector<std::vector<std::string>> RowsIn(const std::string& name,
                                                 const std::string& sql) const;

private:
    PGconn* direct(const std::string& name) const;

    std::string base_, name_, password_, database_;
    std::vector<std::string> databases_;  // every database the test made
    db::postgres::PgConnHandle admin_;
    // The direct connections, by connection info.
    mutable std::map<std::string, db::postgres::PgConnHandle> direct_;
};

}  // namespace kelvane::test
