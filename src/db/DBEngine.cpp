/*
 * Chooses how a database is opened from the kind already settled in its DatabaseName, and passes
 * on the password cut from the connect string. A server name goes to PgDatabase, an Access name to
 * OpenJetSource with the stored converter, and any other name to OpenConnection. The path overload
 * parses first and then takes the same route. The converter set at construction is the only state
 * kept.
 */
#include "DBEngine.h"

#include "ConnectString.h"
#include "JetSource.h"
#include "postgres/AdvisoryLock.h"
#include "postgres/PgDatabase.h"
#include "postgres/PgSession.h"
#include "postgres/ServerName.h"
#include "sqlite/OpenConnection.h"
#include "sqlite/VerifyFile.h"

namespace kelvane::db {

DBEngine::DBEngine() : convertJet_(&detail::ConvertInChildProcess) {}

DBEngine::DBEngine(JetConverter convertJet) : convertJet_(std::move(convertJet)) {}

void DBEngine::ConvertInChildProcess(const std::string& jetPath, const std::string& newPath,
                                     const std::string& password) {
    detail::ConvertInChildProcess(jetPath, newPath, password);
}

Database DBEngine::OpenDatabase(const DatabaseName& name, bool exclusive, bool readOnly,
                                const std::string& connect) {
    if (name.isServer())
        return Database(
            postgres::PgDatabase::Open(name.given(), detail::PasswordOf(connect), readOnly));
    if (name.isAccess())
        return Database(detail::OpenJetSource(name.path(), exclusive, readOnly,
                                              detail::PasswordOf(connect), convertJet_, name.id()));
    // The identity found when the name was taken apart goes along with the path, since the path
    // alone could by now lead to another file.
    return Database(detail::OpenConnection(name.path(), exclusive, readOnly,
                                           detail::PasswordOf(connect), name.id()));
}

Database DBEngine::OpenDatabase(const std::string& path, bool exclusive, bool readOnly,
                                const std::string& connect) {
    return OpenDatabase(DatabaseName::Parse(path), exclusive, readOnly, connect);
}

std::optional<NameLock> DBEngine::TryLockDatabase(const DatabaseName& name, DatabaseUse use,
                                                  const std::string& connect) {
    // An empty lock still counts as success; nullopt would tell the caller that another program
    // holds the database.
    if (!name.isServer()) return NameLock(nullptr);
    auto session = postgres::PgSession::Open(name.given(), detail::PasswordOf(connect));
    auto lock = postgres::AdvisoryLock::TryTakeDatabase(std::move(session), use);
    if (!lock) return std::nullopt;
    // The shared pointer to void remembers how to destroy an AdvisoryLock, so NameLock needs no
    // knowledge of its type.
    return NameLock(std::make_shared<postgres::AdvisoryLock>(std::move(*lock)));
}

void DBEngine::VerifyFile(const std::string& path, const std::string& connect) {
    detail::VerifyFile(path, detail::PasswordOf(connect));
}

}  // namespace kelvane::db
