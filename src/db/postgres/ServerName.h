#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::db::postgres {

// Whether `name` names a database on a server rather than a file: a connection URI
// "postgresql://[user@]host[:port]/dbname" (also "postgres://"), or libpq's keyword form
// beginning with "host=" ("host=/socket/dir dbname=...").
bool IsServerName(std::string_view name);
// Whether `name` is a connection URI ("postgresql://..." or "postgres://...").
bool IsServerUri(std::string_view name);

// A server database as named by the operator, parsed by libpq's own rules. Holds no password:
// a name that carries one is refused, since names are shown in boxes, messages and logs.
class ServerName {
public:
    // Throws Error naming the fault; the text shows no more of the name than ShownPart(), and
    // of libpq's reason nothing that quotes the name. A password (or an SSL key's password)
    // is looked for in the name as libpq decodes it, and in a dbname that libpq would read as
    // a connection string of its own.
    static ServerName Parse(std::string_view name);

    // The keyword/value pairs for PQconnectdbParams, as written (no password among them).
    const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }

    // With libpq's defaults filled in (PGHOST, PGPORT, PGUSER, PGDATABASE, the login name);
    // the host is empty for libpq's default socket.
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& database() const { return database_; }

    // "database 'db' on server 'host:port'", for messages.
    std::string describe() const;
    // A file name made of host, port and database: letters, digits, '.', '-' and '_' only; when
    // anything had to be replaced, a hash of the exact names follows, so that two databases
    // never share a name.
    std::string fileStem() const;

private:
    std::vector<std::pair<std::string, std::string>> params_;
    std::string host_, port_, user_, database_;
};

// The part of a refused server name that may be shown: nothing after its user part. For a
// URI the scheme and the user ("postgresql://alice@..."), for the keyword form its first
// keyword ("host=..."). A refused name may hide a password anywhere (percent-encoded,
// quoted, escaped, with blanks before its '='), so no more of it is shown.
std::string ShownPart(std::string_view name);

// `name` as it may be shown: itself when it is a usable name without a password, else
// ShownPart(name).
std::string WithoutPassword(std::string_view name);

}  // namespace kelvane::db::postgres
