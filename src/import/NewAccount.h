#pragma once

#include "KelvaneState.h"
#include "WindowControls.h"

namespace kelvane {

// Makes sure the target account is a live row of the target's ccaccnts (found, revived or
// added from the source account's row) and sets CretDate, LUseDate and LastUser.
bool NewAccount(KelvaneState& state, const WindowControls& controls);

}  // namespace kelvane
