#include "ServerDatabase.h"

#include <stdexcept>

#include "db/Error.h"
#include "db/postgres/ServerName.h"

namespace kelvane {

bool IsServerDatabase(const std::string& name) { return db::postgres::IsServerName(name); }

std::string ShownName(const std::string& name) {
    return IsServerDatabase(name) ? db::postgres::WithoutPassword(name) : name;
}

void CheckServerName(const std::string& name, const std::string& which) {
    if (!IsServerDatabase(name)) return;
    try {
        db::postgres::ServerName::Parse(name);
    } catch (const db::Error& e) {
        // The engine's text shows the name only without its password.
        throw std::runtime_error("Cannot open the " + which + " database: " + e.what());
    }
}

}  // namespace kelvane
