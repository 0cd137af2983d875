#include "DBEngine.h"

#include "ConnectString.h"
#include "OpenConnection.h"

namespace kelvane::db {

Database DBEngine::OpenDatabase(const std::string& path, bool exclusive, bool readOnly,
                                const std::string& connect) {
    return Database(detail::OpenConnection(path, exclusive, readOnly, detail::PasswordOf(connect)));
}

}  // namespace kelvane::db
