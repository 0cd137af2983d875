#pragma once

#include <string>

#include "Connection.h"

namespace kelvane::db::detail {

// A text column that refuses the empty text "" has two triggers in the file, one before
// INSERT and one before UPDATE of the column, which abort the statement with a message that
// names the field. Without them (as in tables made outside this layer) the column accepts "".

bool ZeroLengthAllowed(Connection& conn, const std::string& table, const std::string& column);
// Creates the triggers (when absent).
void RefuseZeroLength(Connection& conn, const std::string& table, const std::string& column);
// Drops the triggers (when present).
void AcceptZeroLength(Connection& conn, const std::string& table, const std::string& column);

}  // namespace kelvane::db::detail
