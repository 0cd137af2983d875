#pragma once

#include <optional>
#include <string>

#include "KelvaneState.h"
#include "WindowControls.h"

namespace kelvane {

enum class RunOutcome {
    Completed,           // "Import Completed"
    DeclinedByOperator,  // No at one of the two questions; nothing changed
    CancelledByFailure,  // a step failed; the operator was told which and why
    Refused,  // the accounts or the user chosen cannot make a run; nothing asked or changed
};

// Why the chosen accounts and user cannot make a run, with what the window says of it.
struct Refusal {
    enum class Reason {
        NotOpen,             // the databases are not open
        NoSourceAccount,     // the account to import from is empty
        SourceNotLive,       // it is no live account of the source
        SourceLookupFailed,  // it cannot be looked up (message: the engine's text)
        NoTargetAccount,     // the account to import to is empty or the prompt entry
        NoUser,              // the import user is empty
    };
    Reason reason;
    std::string message;
};

// The first reason the chosen accounts and user cannot make a run (no open databases, no live
// source account, no target account or the prompt entry, no user), or nothing.
std::optional<Refusal> RunRefusal(KelvaneState& state, const WindowControls& controls);

// The click of "Go Ahead and Import": the choices checked, the two questions, the work table,
// the audit log, the account set-up, then the ticked categories' master tables in the run
// order.
RunOutcome cmdImport_Click(KelvaneState& state, WindowControls& controls);

}  // namespace kelvane
