#pragma once

#include <string>
#include <vector>

#include "ServerName.h"

namespace kelvane::db::postgres {

// The server name in libpq's keyword form, every value quoted: for a tool's --dbname.
std::string ConnInfo(const ServerName& server);

// Runs a PostgreSQL program (`args`: its name, found in PATH, and its arguments, the database
// among them as --dbname=ConnInfo(server)) and returns what it wrote on standard output.
//
// `password`, when not empty, reaches the program as a password file that exists only in
// memory and only as a descriptor the program inherits (PGPASSFILE=/dev/fd/N): never in its
// arguments or its environment, and nothing of it on disk, however either process ends. Its
// environment is this program's without any secret (ChildEnvironment); libpq's own PGPASSWORD
// and PGPASSFILE are kept only when no password is given. The program ends with this process
// (it gets SIGTERM when this process dies).
//
// A session of the program that waits longer than LockTimeout() for a lock another session
// holds is cancelled: Error `what` + "the database is in use by another program (a session
// holds a lock on TABLE)" (InUseError). Any other failure: Error
// `what` + "NAME failed: " + its messages on one line. Refuses a password that holds a line
// break (CheckServerPassword).
//
// With `input`, the program reads its standard input from that descriptor (else /dev/null);
// with `into`, its standard output goes to that descriptor, and nothing is returned.
std::string RunServerTool(const ServerName& server, const std::string& password,
                          const std::vector<std::string>& args, const std::string& what,
                          int input = -1, int into = -1);

}  // namespace kelvane::db::postgres
