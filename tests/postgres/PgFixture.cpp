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
    admin_ = Connect(base_, password_);
    name_ = makeDatabase();
    database_ = databases_.back();
}

std::string PgTest::makeDatabase() {
    static std::atomic<int> counter{0};
    const std::string database =
        "kelvane_t_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    RunSql(admin_.get(), "CREATE DATABASE " + database + " TEMPLATE template0 ENCODING 'UTF8'");
    databases_.push_back(database);
    // A later keyword wins in libpq's keyword form.
    return base_ + " dbname=" + database;
}

void PgTest::TearDown() {
    direct_.clear();
    if (admin_) {
        for (const std::string& database : databases_) {
            db::postgres::PgResultHandle r(PQexec(
                admin_.get(), ("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)").c_str()));
        }
    }
    databases_.clear();
    admin_.reset();
}

std::shared_ptr<db::postgres::PgSession> PgTest::open() const {
    return db::postgres::PgSession::Open(name_, password_);
}

PGconn* PgTest::direct(const std::string& name) const {
    auto found = direct_.find(name);
    if (found == direct_.end()) found = direct_.emplace(name, Connect(name, password_)).first;
    return found->second.get();
}

void PgTest::Sql(const std::string& sql) const { SqlIn(name_, sql); }

std::vector<std::vector<std::string>> PgTest::Rows(const std::string& sql) const {
    return RowsIn(name_, sql);
}

void PgTest::SqlIn(const std::string& name, const std::string& sql) const {
    RunSql(direct(name), sql);
}

std::vector<std::vector<std::string>> PgTest::RowsIn(const std::string& name,
                                                     const std::string& sql) const {
    PGconn* conn = direct(name);
    db::postgres::PgResultHandle r(PQexec(conn, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error("test query failed: " + sql + ": " + PQerrorMessage(conn));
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
