#pragma once

#include <optional>
#include <string>

#include "import/ImportRun.h"
#include "import/KelvaneState.h"
#include "import/WindowControls.h"

namespace kelvane {

// The operator's message when another run holds the lock on `account` of the target database.
std::string AccountInUseMessage(const std::string& account, const std::string& database);

// The lock on (target database, target account) that a run holds from its start to its end,
// so that two runs never import into one account at once while runs into other accounts go on
// side by side. nullopt when another run holds it. Throws db::Error when the target is not
// open or the lock cannot be asked for.
std::optional<db::NameLock> TryLockAccount(KelvaneState& state, const std::string& account);

// "Go Ahead and Import" as both front ends run it: once the choices would make a run, the lock
// on the target account is taken and held until the run has ended; while another run holds it,
// the operator is told so and the run is refused (RunOutcome::Refused) before anything is asked
// or written.
RunOutcome ImportUnderAccountLock(KelvaneState& state, WindowControls& controls);

}  // namespace kelvane
