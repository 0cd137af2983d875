#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "db/Error.h"

namespace kelvane::db::postgres {

// How long a step on a server waits for a lock that another session holds before it gives up:
// opening, reads, saves, the backup's pg_dump and a restore. Without a limit a run would wait
// silently for as long as the other program keeps its transaction open.
std::chrono::milliseconds LockTimeout();
// Sets it for this process (tests make a second session hold a lock and need not wait long).
void SetLockTimeout(std::chrono::milliseconds timeout);
// LockTimeout() as a PostgreSQL setting's value: "10000ms".
std::string LockTimeoutSetting();

// The error of a step that waited too long for a lock on `table` (empty when not known):
// "SUBJECT is in use by another program (a session holds a lock on TABLE)", code Busy.
// `subject` is the database as ServerName::describe() gives it, or what a message has said
// before it.
Error InUseError(const std::string& subject, const std::string& table);

// When the failed statement `result` gave up waiting for a lock: the table it waited for,
// from the server's context (a row another session changed: 'in relation "T"') or, for a lock
// on the table itself, from the statement's text `sql` at the error's position; "" when
// neither tells. Nothing when the failure is not a lock timeout.
std::optional<std::string> LockTimeoutTable(const PGresult* result, const std::string* sql);

// The table named at byte `at` of `sql`: a quoted name (doubled quotes inside) or a bare word,
// after any schema before a full stop.
std::string TableNamedAt(std::string_view sql, std::size_t at);

}  // namespace kelvane::db::postgres
