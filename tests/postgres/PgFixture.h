#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/postgres/PgHandles.h"
#include "db/postgres/PgSession.h"

namespace kelvane::test {

// A fresh database on the test server that KELVANE_PG_TEST names (with the password in
// KELVANE_PG_TEST_PASSWORD), dropped again after the test. The test is skipped, with the
// reason printed, when KELVANE_PG_TEST is unset.
class PgTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The connection info of the test's own database, and the test role's password.
    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    const std::string& database() const { return database_; }
    std::shared_ptr<db::postgres::PgSession> open() const;

    // Runs SQL on the test's database straight through libpq, not through the engine under
    // test; and reads every row of a query as texts ("NULL" for no value).
    void Sql(const std::string& sql) const;
    std::vector<std::vector<std::string>> Rows(const std::string& sql) const;

private:
    std::string base_, name_, password_, database_;
    db::postgres::PgConnHandle admin_;
    mutable db::postgres::PgConnHandle direct_;
};

}  // namespace kelvane::test
