#pragma once

#include "KelvaneState.h"
#include "WindowControls.h"

namespace kelvane {

// The set-up's queries on ccaccnts (parameter: the account text), shared with the count of a
// dry run: all rows of an account, its live rows, its deleted rows.
extern const char* const kAccountQuery;
extern const char* const kLiveAccountQuery;
extern const char* const kDeletedAccountQuery;

// Makes sure the target account is a live row of the target's ccaccnts (found, revived or
// added from the source account's row) and sets CretDate, LUseDate and LastUser.
bool NewAccount(KelvaneState& state, const WindowControls& controls);

}  // namespace kelvane
