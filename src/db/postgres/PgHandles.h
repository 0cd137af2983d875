#pragma once

#include <libpq-fe.h>

#include <memory>

namespace kelvane::db::postgres {

struct PgConnFinish {
    void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
// One connection to the server, closed when the handle goes.
using PgConnHandle = std::unique_ptr<PGconn, PgConnFinish>;

struct PgResultClear {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
// One result of a statement, freed when the handle goes.
using PgResultHandle = std::unique_ptr<PGresult, PgResultClear>;

}  // namespace kelvane::db::postgres
