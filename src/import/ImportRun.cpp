#include "ImportRun.h"

#include <exception>
#include <string>
#include <vector>

#include "MasterFileRecord.h"
#include "NewAccount.h"
#include "OpenAuditFile.h"
#include "cSetSea2.h"

namespace kelvane {

namespace {

struct MasterTable {
    const char* progressText;
    const char* name;
};

struct Category {
    Control box;
    std::vector<MasterTable> tables;
};

// The categories in the order the run takes them, each with its tables.
const std::vector<Category>& RunOrder() {
    static const std::vector<Category> order = {
        {Control::chkProducts,
         {{"Starting on Product Group", "cProdgrp"}, {"Starting on Product ", "cProduct"}}},
        {Control::chkCompGroup,
         {{"Starting on Comp Sub Group", "csubgrp"}, {"Starting on Comp Group ", "ccGroup"}}},
        {Control::chkCOmpType,
         {{"Starting on Comp Sub Safe", "csubsafe"}, {"Starting on Comp Safety ", "ccSafety"}}},
        {Control::chkSource, {{"Starting on Complaint Source", "ccSource"}}},
        {Control::chkPurchase, {{"Starting on Purchase From ", "cFrom"}}},
        {Control::chkActions,
         {{"Starting on External Actions ", "cExtact"},
          {"Starting on Internal Actions ", "cIntact"}}},
        {Control::chkManu, {{"Starting on Manufactures ", "cManufac"}}},
    };
    return order;
}

// The target tables this run writes: the design change, the account, the ticked tables.
std::vector<std::string> TablesWritten(WindowControls& controls) {
    std::vector<std::string> tables = {"cSetSea2", "ccaccnts"};
    for (const Category& category : RunOrder()) {
        if (!controls.isTicked(category.box)) continue;
        for (const MasterTable& table : category.tables) tables.push_back(table.name);
    }
    return tables;
}

// The key column's position in every master table.
constexpr int kFieldKey = 4;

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

    // Both files must take the design changes before anything is written or logged; first,
    // the tables the run writes must be whole, indexes included: a damaged index would let
    // a key be added twice.
    try {
        SourceDatabase(state).CheckTables({"AccountTransfer"});
        TargetDatabase(state).CheckTables(TablesWritten(controls));
        cSetSea2(state);
    } catch (const std::exception& e) {
        Tell(controls, std::string("Cannot prepare the databases for the import: ") + e.what() +
                           ". Import Cancelled");
        return RunOutcome::CancelledByFailure;
    }

    controls.setText(Control::Mess1, "Opening Audit File");
    if (!OpenAuditFile(state)) {
        // The reason follows the message on a line of its own.
        Tell(controls, "unable to Open Audit Box. Import Cancelled\n" + state.auditOpenFailure);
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
