#pragma once

#include <string>

#include "KelvaneState.h"
#include "WindowControls.h"

namespace kelvane {

// Copies the source account's records of one master table into the target account, stamped
// and logged; in update mode ("Check For Updates" ticked) a record whose key exists in the
// target account is written over. FieldKey is the key column's position.
bool MasterFileRecord(KelvaneState& state, WindowControls& controls, const std::string& TableName,
                      int FieldKey);

}  // namespace kelvane
