#include "ImportRun.h"

#include <exception>
#include <string>
#include <vector>

#include "MasterFileRecord.h"
#include "NewAccount.h"
#include "OpenAuditFile.h"
#include "RunOrder.h"
#include "cSetSea2.h"

namespace kelvane {

namespace {

bool Confirmed(WindowControls& controls, std::string_view question) {
    return controls.messageBox(question, MessageButtons::YesNo, MessageIcon::None) == Answer::Yes;
}

void Tell(WindowControls& controls, const std::string& message) {
    controls.messageBox(message, MessageButtons::Ok, MessageIcon::Critical);
}

// The run's last audit line, once the operator has closed the message, then the log closed.
// A line that cannot be written any more does not stop the closing.
void EndRun(KelvaneState& state, std::string_view lastLine) {
    try {
        WriteAudit(state, lastLine);
    } catch (const std::exception&) {
    }
    state.nextFile.close();
}

}  // namespace

RunOutcome cmdImport_Click(KelvaneState& state, WindowControls& controls) {
    if (!Confirmed(controls, "Are you sure you wish to proceed?")) {
        return RunOutcome::DeclinedByOperator;
    }
    if (!Confirmed(controls, "Last chance, Are you sure you wish to proceed?")) {
        return RunOutcome::DeclinedByOperator;
    }

    // Both files must take the design changes before anything is written or logged.
    try {
        cSetSea2(state);
    } catch (const std::exception& e) {
        Tell(controls, std::string("Cannot prepare the databases for the import: ") + e.what() +
                           ". Import Cancelled");
        return RunOutcome::CancelledByFailure;
    }

    controls.setText(Control::Mess1, "Opening Audit File");
    if (!OpenAuditFile(state)) {
        Tell(controls, "unable to Open Audit Box. Import Cancelled");
        return RunOutcome::CancelledByFailure;
    }

    controls.setText(Control::Mess1, "Checking Account Setup");
    if (!NewAccount(state, controls)) {
        Tell(controls, "Error setting up new account. Import Cancelled");
        EndRun(state, "Error setting up account");
        return RunOutcome::CancelledByFailure;
    }

    for (const Category& category : RunOrder()) {
        if (!controls.isTicked(category.box)) continue;
        for (const MasterTable& table : category.tables) {
            controls.setText(Control::Mess1, table.progressText);
            if (!MasterFileRecord(state, controls, table.name, kFieldKey)) {
                Tell(controls, std::string("Error during MasterFileRecord ") + table.name +
                                   ". Import Cancelled");
                EndRun(state, std::string("Error during MasterFileRecord ") + table.name);
                return RunOutcome::CancelledByFailure;
            }
        }
    }

    Tell(controls, "Import Completed");
    EndRun(state, "Import Completed");
    return RunOutcome::Completed;
}

}  // namespace kelvane
