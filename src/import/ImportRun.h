#pragma once

#include "KelvaneState.h"
#include "WindowControls.h"

namespace kelvane {

enum class RunOutcome {
    Completed,           // "Import Completed"
    DeclinedByOperator,  // No at one of the two questions; nothing changed
    CancelledByFailure,  // a step failed; the operator was told which and why
    Refused,  // the accounts or the user chosen cannot make a run; nothing asked or changed
};

// The click of "Go Ahead and Import": the choices checked, the two questions, the work table,
// the audit log, the account set-up, then the ticked categories' master tables in the run
// order.
RunOutcome cmdImport_Click(KelvaneState& state, WindowControls& controls);

}  // namespace kelvane
