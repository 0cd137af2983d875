#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Connection.h"
#include "db/SnapshotRows.h"

namespace kelvane::db::detail {

// The rows of any query on the file, read in full now; `names` gets its column names.
std::unique_ptr<SnapshotRows> ReadSnapshot(Connection& conn, std::string_view sql,
                                           const std::vector<Value>& params,
                                           std::vector<std::string>& names);

}  // namespace kelvane::db::detail
