/*
 * Rejects a password with a line break, then, as RunServerTool calls it, escapes the rest into one
 * password file line.
 */
#include "ServerPassword.h"

#include "PgError.h"
#include "db/Error.h"

namespace kelvane::db::postgres {

void CheckServerPassword(const std::string& password) {
    if (password.find_first_of("\r\n") == std::string::npos) return;
    throw Error(
        "The database password setting holds a line break (a carriage return or a line feed), "
        "which the PostgreSQL programs that make and restore backups (pg_dump, pg_restore) "
        "cannot be given; nothing was opened. Give the server's user a password without one "
        "and set that.",
        CodeOf(Fault::Authentication));
}

std::string PasswordFileLine(const std::string& password) {
    std::string line = "*:*:*:*:";
    // Sized for every character escaped plus the line break: growing midway would leave password
    // bytes in freed memory, beyond the caller's wipe.
    line.reserve(line.size() + 2 * password.size() + 1);
    for (char c : password) {
        if (c == ':' || c == '\\') line += '\\';
        line += c;
    }
    line += '\n';
    return line;
}

}  // namespace kelvane::db::postgres
