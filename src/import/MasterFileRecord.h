#pragma once

#include <string>

#include "KelvaneState.h"
#include "WindowControls.h"

namespace kelvane {

// The query of a table copy for the rows of one account (parameter: the account text), shared
// with the count of a dry run so that both find the same rows.
std::string AccountRowsSql(const std::string& TableName);

// Copies the source account's records of one master table into the target account, stamped
// and logged; in update mode ("Check For Updates" ticked) a record whose key exists in the
// target account is written over. FieldKey is the key column's position.
bool MasterFileRecord(KelvaneState& state, WindowControls& controls, const std::string& TableName,
                      int FieldKey);

}  // namespace kelvane
