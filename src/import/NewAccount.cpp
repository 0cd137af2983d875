#include "NewAccount.h"

#include <exception>

#include "OpenAuditFile.h"

namespace kelvane {

namespace {

constexpr const char* kAccountQuery = "select * from ccaccnts where ucase(account) = ucase(?)";
constexpr const char* kLiveQuery =
    "select * from ccaccnts where ucase(account) = ucase(?) and opstatus = ' '";
constexpr const char* kDeletedQuery =
    "select * from ccaccnts where ucase(account) = ucase(?) and opstatus = 'D'";

// The set-up's audit lines are left out when they cannot be written.
void AuditQuietly(KelvaneState& state, std::string_view text) noexcept {
    try {
        WriteAudit(state, text);
    } catch (const std::exception&) {
    }
}

// A step of the set-up whose failure is passed over.
template <typename Step>
void PassOver(Step step) noexcept {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// The three cases; false when a query cannot be run or the row cannot be saved.
bool SetUpAccount(KelvaneState& state, const WindowControls& controls) {
    const std::string sourceAccount = controls.text(Control::cmboAccountSource);
    const std::string targetAccount = controls.text(Control::cmboAccountTarget);

    // The source account's row, whatever its status; a missing row leaves no current row.
    state.rsSource.reset();
    state.sqlSource = kAccountQuery;
    bool sourceOpened = false;
    try {
        state.rsSource.emplace(
            SourceDatabase(state).OpenRecordset(state.sqlSource, {sourceAccount}));
        sourceOpened = true;
    } catch (const std::exception& e) {
        state.failureCause =
            std::string("cannot read the accounts table of the source: ") + e.what();
    }
    if (sourceOpened) PassOver([&] { state.rsSource->MoveFirst(); });

    // The stamp values, on every call.
    const std::string today = DateText(state.clock->now());
    state.CretDate = today;
    state.LUseDate = today;
    state.LastUser = controls.text(Control::cmboImportUser);

    if (!sourceOpened) return false;

    try {
        db::Database& target = TargetDatabase(state);

        // A live row: used as it is.
        state.rsTarget.reset();
        state.rsTarget.emplace(target.OpenRecordset(kLiveQuery, {targetAccount}));
        if (state.rsTarget->RecordCount() > 0) return true;

        // A deleted row: the first one is revived, nothing else of it changes.
        state.rsTarget.reset();
        state.rsTarget.emplace(target.OpenRecordset(kDeletedQuery, {targetAccount}));
        db::Recordset& rs = *state.rsTarget;
        if (rs.RecordCount() > 0) {
            rs.MoveFirst();
            rs.Edit();
            rs.Fields("opstatus").SetValue(" ");
            rs.Update();
            return true;
        }

        // A new row: the five columns by name, then the rest by position from the source row.
        rs.AddNew();
        db::FieldList fields = rs.Fields();
        PassOver([&] { fields.Item("opstatus").SetValue(" "); });
        PassOver([&] { fields.Item("CretDate").SetValue(state.CretDate); });
        PassOver([&] { fields.Item("LUseDate").SetValue(state.LUseDate); });
        PassOver([&] { fields.Item("LastUser").SetValue(state.LastUser); });
        PassOver([&] { fields.Item("Account").SetValue(targetAccount); });
        const db::FieldList sourceFields = state.rsSource->Fields();
        const int count = fields.Count();
        for (int p = 5; p < count; ++p) {
            PassOver([&] { fields.Item(p).SetValue(sourceFields.Item(p)); });
        }
        rs.Update();
        return true;
    } catch (const std::exception& e) {
        state.failureCause = e.what();
        return false;
    }
}

}  // namespace

bool NewAccount(KelvaneState& state, const WindowControls& controls) {
    AuditQuietly(state, "NewAccount Function entered");
    const bool result = SetUpAccount(state, controls);
    // Nothing later reads these recordsets.
    state.rsSource.reset();
    state.rsTarget.reset();
    if (result) AuditQuietly(state, "Account Updated");
    AuditQuietly(state, "NewAccount Function Exit");
    return result;
}

}  // namespace kelvane
