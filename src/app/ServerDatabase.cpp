/*
 * Both functions first ask whether the name is a server's; a file path passes through untouched,
 * and the Postgres name code sees server names alone.
 */
#include "ServerDatabase.h"

#include <stdexcept>

#include "db/DatabaseName.h"
#include "db/Error.h"
#include "db/postgres/ServerName.h"

namespace kelvane {

std::string ShownName(const std::string& name) {
    return db::DatabaseName::NamesServer(name) ? db::postgres::WithoutPassword(name) : name;
}

void CheckServerName(const std::string& name, const std::string& which) {
    if (!db::DatabaseName::NamesServer(name)) return;
    // The parsed name is dropped: parsing serves here for the error it throws.
    try {
        db::postgres::ServerName::Parse(name);
    } catch (const db::Error& e) {
        // The engine's text shows the name only without its password.
        throw std::runtime_error("Cannot open the " + which + " database: " + e.what());
    }
}

}  // namespace kelvane
