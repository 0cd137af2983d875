#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

#include "db/Error.h"

namespace kelvane::db::postgres {

// What a fault of the server is about, by the class of its SQLSTATE.
enum class Fault {
    Connection,      // 08: cannot connect, connection lost (and a connection that failed)
    Authentication,  // 28: wrong password, login refused
    Constraint,      // 23: unique, not-null, check
    SyntaxOrName,    // 42: syntax, no such table or column, no privilege
    Busy,            // 40 and 55P03: serialization, deadlock, lock not available
    Data,            // 22: a value that does not fit its column
    Other,
};

Fault FaultOfSqlState(std::string_view sqlstate);

// The code that db::Error carries for a fault of this engine: the SQLite primary result code
// of the same kind (SQLITE_CANTOPEN, SQLITE_AUTH, SQLITE_CONSTRAINT, SQLITE_ERROR, SQLITE_BUSY,
// SQLITE_MISMATCH), so that a caller that looks at codes need not know which engine it has.
int CodeOf(Fault fault) noexcept;
// Whether an Error is one of a lost or failed connection, after which nothing can be retried.
bool IsConnectionFault(const Error& e) noexcept;

// The error of a failed statement: the server's primary message (never its detail, which
// quotes row values; a data fault's text is cut before the value it quotes), or, when the
// connection is gone, "The connection to <where> was lost" with libpq's reason. A statement
// that gave up waiting for a lock (lock_timeout) is InUseError, naming the table from the
// server's context or from `sql`, the statement's text, when given.
[[noreturn]] void ThrowStatementError(PGconn* conn, const PGresult* result,
                                      const std::string& where, const std::string* sql = nullptr);

// The error of a failed connection attempt to `where` (a ServerName::describe() text) as
// `user`: a wrong or missing password, a refused login, or a server that does not answer.
[[noreturn]] void ThrowConnectError(PGconn* conn, const std::string& where,
                                    const std::string& user);

}  // namespace kelvane::db::postgres
