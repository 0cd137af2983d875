#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PgSession.h"
#include "db/RowSource.h"

namespace kelvane::db::postgres {

// The rows of any query, read in full: a read-only snapshot. Columns named kHiddenKey are
// left out, as the table definitions leave them out; `names` gets the others.
std::unique_ptr<detail::RowSource> ReadPgSnapshot(PgSession& session, std::string_view sql,
                                                  const std::vector<Value>& params,
                                                  std::vector<std::string>& names);

// What a recordset of this engine reads: a one-table query as PgKeyedRows (updatable, keyed),
// any other, and a one-table query on a table without a key, as a snapshot; the keys and
// the first rows read in one read transaction. The twin of the choice RecordsetImpl::open
// makes for the SQLite engine; `names` gets the column names.
std::unique_ptr<detail::RowSource> OpenPgRows(const std::shared_ptr<PgSession>& session,
                                              std::string_view sql,
                                              const std::vector<Value>& params,
                                              std::vector<std::string>& names);

}  // namespace kelvane::db::postgres
