#include "PgFixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace kelvane::test {

namespace {

db::postgres::PgConnHandle Connect(const std::string& info, const std::string& password) {
    const char* keys[] = {"dbname", "password", nullptr};
    const char* values[] = {info.c_str(), password.c_str(), nullptr};
    db::postgres::PgConnHandle conn(PQconnectdbParams(keys, values, 1));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error("test server: " + std::string(PQerrorMessage(conn.get())));
    return conn;
}

void RunSql(PGconn* conn, const std::string& sql) {
    db::postgres::PgResultHandle r(PQexec(conn, sql.c_str()));
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("test SQL failed: " + sql + ": " + PQerrorMessage(conn));
}

}  // namespace

void PgTest::SetUp() {
    const char* info = std::getenv("KELVANE_PG_TEST");
    if (!info || !*info) {
        GTEST_SKIP() << "KELVANE_PG_TEST is not set, so there is no PostgreSQL server to test "
                        "against (scripts/test starts a throw-away one)";
    }
    const char* pw = std::getenv("KELVANE_PG_TEST_PASSWORD");
    base_ = info;
    password_ = pw ? pw : "";
    static std::atomic<int> counter{0};
    database_ = "kelvane_t_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    admin_ = Connect(base_, password_);
    RunSql(admin_.get(), "CREATE DATABASE " + database_ + " TEMPLATE template0 ENCODING 'UTF8'");
    // A later keyword wins in libpq's keyword form.
    name_ = base_ + " dbname=" + database_;
    direct_ = Connect(name_, password_);
}

void PgTest::TearDown() {
    direct_.reset();
    if (admin_) {
        db::postgres::PgResultHandle r(PQexec(
            admin_.get(), ("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)").c_str()));
    }
    admin_.reset();
}

std::shared_ptr<db::postgres::PgSession> PgTest::open() const {
    return db::postgres::PgSession::Open(name_, password_);
}

void PgTest::Sql(const std::string& sql) const { RunSql(direct_.get(), sql); }

std::vector<std::vector<std::string>> PgTest::Rows(const std::string& sql) const {
    db::postgres::PgResultHandle r(PQexec(direct_.get(), sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error("test query failed: " + sql + ": " +
                                 PQerrorMessage(direct_.get()));
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < PQnfields(r.get()); ++c)
            row.push_back(PQgetisnull(r.get(), i, c) ? "NULL" : PQgetvalue(r.get(), i, c));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kelvane::test
