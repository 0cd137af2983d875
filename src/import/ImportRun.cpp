#include "ImportRun.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "MasterFileRecord.h"
#include "NewAccount.h"
#include "OpenAuditFile.h"
#include "RunOrder.h"
#include "VisibleText.h"
#include "cSetSea2.h"
#include "db/CaseFold.h"

namespace kelvane {

namespace {

// The target tables this run writes: the design change, the account, the ticked tables.
std::vector<std::string> TablesWritten(WindowControls& controls) {
    std::vector<std::string> tables = {"cSetSea2", "ccaccnts"};
    for (const Category& category : RunOrder()) {
        if (!controls.isTicked(category.box)) continue;
        for (const MasterTable& table : category.tables) tables.push_back(table.name);
    }
    return tables;
}

bool Confirmed(WindowControls& controls, std::string_view question) {
    return controls.messageBox(question, MessageButtons::YesNo, MessageIcon::None) == Answer::Yes;
}

void Tell(WindowControls& controls, const std::string& message, const std::string& detail = {}) {
    controls.messageBox(message, MessageButtons::Ok, MessageIcon::Critical, detail);
}

// What the operator is told below a cancellation: the cause of the failure, then what became
// of the data and where the way back is.
std::string FailureDetail(const KelvaneState& state, std::string happened) {
    std::string detail;
    if (!state.failureCause.empty()) detail = "Cause: " + state.failureCause + "\n";
    if (!state.targetBackup.empty()) {
        happened += "; its backup is " + state.targetBackup;
    }
    return detail + happened + ".";
}

bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

// Checked before the questions, so that a run that would copy nothing, or into the prompt
// entry, never starts.
std::optional<Refusal> RunRefusal(KelvaneState& state, const WindowControls& controls) {
    using Reason = Refusal::Reason;
    if (!state.dbSource || !state.dbSource->isOpen() || !state.dbTarget ||
        !state.dbTarget->isOpen())
        return Refusal{Reason::NotOpen,
                       "Choose the database file to import from and the one to import to first."};
    const std::string source = controls.text(Control::cmboAccountSource);
    if (IsBlank(source))
        return Refusal{Reason::NoSourceAccount,
                       "Choose the account to import from in Account to Import From."};
    const std::string live =
        "select account from ccaccnts where ucase(account) = ucase(?) and opstatus = ' '";
    try {
        if (SourceDatabase(state).OpenRecordset(live, {source}).RecordCount() == 0) {
            // Shown visibly, so that a typed line break cannot make it look like two messages.
            return Refusal{Reason::SourceNotLive,
                           "The account to import from, " + VisibleText(source) +
                               ", is not a live account of the source database."};
        }
    } catch (const std::exception& e) {
        return Refusal{
            Reason::SourceLookupFailed,
            std::string("Cannot look up the account to import from in the source database: ") +
                e.what()};
    }
    const std::string target = controls.text(Control::cmboAccountTarget);
    if (IsBlank(target) || db::CaseFold(target) == db::CaseFold("!!New Account!!"))
        return Refusal{Reason::NoTargetAccount,
                       "Type the name of the new account in Account to Import To."};
    if (IsBlank(controls.text(Control::cmboImportUser)))
        return Refusal{Reason::NoUser, "Choose the user to import as in Import As User."};
    return std::nullopt;
}

namespace {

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
    if (const auto refusal = RunRefusal(state, controls)) {
        Tell(controls, refusal->message, "Nothing was changed.");
        return RunOutcome::Refused;
    }
    if (!Confirmed(controls, "Are you sure you wish to proceed?")) {
        return RunOutcome::DeclinedByOperator;
    }
    if (!Confirmed(controls, "Last chance, Are you sure you wish to proceed?")) {
        return RunOutcome::DeclinedByOperator;
    }

    state.failureCause.clear();

    // Both files must take the design changes before anything is written or logged; first,
    // the tables the run writes must be whole, indexes included: a damaged index would let
    // a key be added twice.
    try {
        SourceDatabase(state).CheckTables({"AccountTransfer"});
        TargetDatabase(state).CheckTables(TablesWritten(controls));
        cSetSea2(state);
    } catch (const std::exception& e) {
        Tell(controls,
             std::string("Cannot prepare the databases for the import: ") + e.what() +
                 ". Import Cancelled",
             FailureDetail(state, "No record was copied into the target"));
        return RunOutcome::CancelledByFailure;
    }

    controls.setText(Control::Mess1, "Opening Audit File");
    if (!OpenAuditFile(state)) {
        Tell(controls, "unable to Open Audit Box. Import Cancelled",
             FailureDetail(state, "No record was copied into the target"));
        return RunOutcome::CancelledByFailure;
    }

    controls.setText(Control::Mess1, "Checking Account Setup");
    if (!NewAccount(state, controls)) {
        Tell(controls, "Error setting up new account. Import Cancelled",
             FailureDetail(state, "No record was copied into the target"));
        EndRun(state, "Error setting up account");
        return RunOutcome::CancelledByFailure;
    }

    for (const Category& category : RunOrder()) {
        if (!controls.isTicked(category.box)) continue;
        for (const MasterTable& table : category.tables) {
            controls.setText(Control::Mess1, table.progressText);
            if (!MasterFileRecord(state, controls, table.name, kFieldKey)) {
                Tell(controls,
                     std::string("Error during MasterFileRecord ") + table.name +
                         ". Import Cancelled",
                     FailureDetail(state, "Records saved before the failure stay in the target"));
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
