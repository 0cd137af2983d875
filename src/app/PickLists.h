#pragma once

#include "import/KelvaneState.h"
#include "import/WindowControls.h"

namespace kelvane {

// Fill the source account, target account and import user lists from the open databases.
// A query that fails is reported to the operator (naming the file and the table) and leaves
// the list empty.
void GetSourceAccounts(KelvaneState& state, WindowControls& controls);
void GetTargetAccounts(KelvaneState& state, WindowControls& controls);
void GetTargetUser(KelvaneState& state, WindowControls& controls);

}  // namespace kelvane
