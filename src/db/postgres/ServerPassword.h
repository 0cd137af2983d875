#pragma once

#include <string>

namespace kelvane::db::postgres {

// Refuses a database password setting that cannot reach every program that logs in to a
// server: libpq reads a password file line by line and drops the line's ending, so a password
// that holds a line break (or ends in a carriage return) would log in through the session and
// then fail in every pg_dump. Refused for both, before either tries, by an Error that says why
// without showing the password. An empty password (libpq's own sources) passes.
void CheckServerPassword(const std::string& password);

// The one line of a libpq password file that gives `password` for every server, database and
// user ("*:*:*:*:password", ':' and '\' escaped), ending in a line break. The caller wipes it.
std::string PasswordFileLine(const std::string& password);

}  // namespace kelvane::db::postgres
