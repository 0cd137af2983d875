/*
 * Gives callers the open source or target database by reference into the shared state, throwing a
 * db::Error that names the one missing or closed.
 */
#include "KelvaneState.h"

#include "db/Error.h"

namespace kelvane {

namespace {

db::Database& OpenOne(std::optional<db::Database>& db, const char* which) {
    if (!db || !db->isOpen())
        throw db::Error(std::string("The ") + which + " database is not open");
    return *db;
}

}  // namespace

db::Database& SourceDatabase(KelvaneState& state) { return OpenOne(state.dbSource, "source"); }

db::Database& TargetDatabase(KelvaneState& state) { return OpenOne(state.dbTarget, "target"); }

}  // namespace kelvane
