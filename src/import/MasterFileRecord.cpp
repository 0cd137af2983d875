#include "MasterFileRecord.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "AsciiCase.h"
#include "OpenAuditFile.h"
#include "db/Database.h"
#include "db/Error.h"

namespace kelvane {

namespace {

// A column of the target table, found once per table: by position when its name is found
// among the target columns, otherwise by name through the recordset.
struct TargetColumn {
    int position = -1;
    std::string name;

    db::Field in(const db::Recordset& rs) const {
        return position >= 0 ? rs.Fields(position) : rs.Fields(name);
    }
};

// How a table's records are copied, worked out at its first record: for each target column
// the source field of the same name, and the stamp columns.
struct Pairing {
    std::vector<std::pair<int, db::Field>> columns;  // target position, source field
    TargetColumn luseDate, lastUser, account;
};

TargetColumn FindColumn(const db::Recordset& target, const std::vector<std::string>& names,
                        const char* name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (SameNameIgnoringCase(names[i], name))
            return TargetColumn{static_cast<int>(i), names[i]};
    }
    target.Fields(name);  // raises the engine's error for a column the table lacks
    return TargetColumn{-1, name};
}

Pairing PairColumns(const db::Recordset& target, const db::Recordset& source) {
    Pairing pairing;
    const db::FieldList targetFields = target.Fields();
    const db::FieldList sourceFields = source.Fields();
    const int count = targetFields.Count();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) {
        names.push_back(targetFields.Item(t).Name());
        // Every target column must exist in the source table.
        pairing.columns.emplace_back(t, sourceFields.Item(names.back()));
    }
    pairing.luseDate = FindColumn(target, names, "LUseDate");
    pairing.lastUser = FindColumn(target, names, "LastUser");
    pairing.account = FindColumn(target, names, "Account");
    return pairing;
}

void CloseQuietly(std::optional<db::Recordset>& rs) noexcept {
    try {
        if (rs) rs->Close();
    } catch (const std::exception&) {
    }
    rs.reset();
}

}  // namespace

bool MasterFileRecord(KelvaneState& state, WindowControls& controls, const std::string& TableName,
                      int FieldKey) {
    bool result = false;
    try {
        WriteAudit(state, "MasterFileRecord Function entered for Table " + TableName);
        const std::string sourceAccount = controls.text(Control::cmboAccountSource);
        const std::string targetAccount = controls.text(Control::cmboAccountTarget);

        controls.setText(Control::Mess1, "Getting Target Recordset");
        state.rsTarget.reset();
        state.sqlTarget = "select * from " + TableName + " where ucase(Account) = ucase(?)";
        state.rsTarget.emplace(
            TargetDatabase(state).OpenRecordset(state.sqlTarget, {targetAccount}));

        controls.setText(Control::Mess1, "Getting Source Recordset");
        state.rsSource.reset();
        state.sqlSource = "select * from " + TableName + " where ucase(Account) = ucase(?)";
        state.rsSource.emplace(
            SourceDatabase(state).OpenRecordset(state.sqlSource, {sourceAccount}));
        db::Recordset& source = *state.rsSource;

        const long total = source.RecordCount();
        if (total == 0) {
            // Nothing to copy; the target is not touched.
            WriteAudit(state, "MasterFileRecord Function Exit - Table " + TableName,
                       "+ - No Records");
            result = true;
            state.rsSource->Close();
            state.rsTarget->Close();
            return result;
        }

        source.MoveFirst();
        const db::Field key = source.Fields(FieldKey);
        std::string lookupSql;
        std::optional<Pairing> pairing;
        long done = 0;
        while (!source.Eof()) {
            const db::Value keyValue = key.GetValue();
            const std::string keyText = keyValue.toText();
            controls.setText(Control::Mess1,
                             "Transfering MasterFile " + TableName + " Record: " + keyText);
            controls.redraw();

            if (controls.isTicked(Control::chkTargetUpdate)) {
                // Update mode: the record of this key in the target account, if there is one.
                if (lookupSql.empty()) {
                    lookupSql = "select * from " + TableName + " where " +
                                db::BracketName(key.Name()) + " = ? and ucase(Account) = ucase(?)";
                }
                state.sqlTarget = lookupSql;
                state.rsTarget.reset();
                state.rsTarget.emplace(
                    TargetDatabase(state).OpenRecordset(lookupSql, {keyValue, targetAccount}));
                if (state.rsTarget->RecordCount() != 0) {
                    state.rsTarget->Edit();
                } else {
                    state.rsTarget->AddNew();
                }
            } else {
                state.rsTarget->AddNew();
            }
            db::Recordset& target = *state.rsTarget;

            if (!pairing) pairing = PairColumns(target, source);
            for (const auto& [position, sourceField] : pairing->columns) {
                target.Fields(position).SetValue(sourceField);
            }
            pairing->luseDate.in(target).SetValue(state.LUseDate);
            pairing->lastUser.in(target).SetValue(state.LastUser);
            pairing->account.in(target).SetValue(targetAccount);

            target.Update();
            WriteAudit(state, TableName + ": " + keyText + " Transfered");
            controls.recordProgress(TableName, ++done, total);
            source.MoveNext();
        }

        result = true;
        WriteAudit(state, "MasterFileRecord Function Complete and Exit");
        state.rsSource->Close();
        state.rsTarget->Close();
    } catch (const std::exception& e) {
        state.failureCause = e.what();
        try {
            WriteAudit(state, std::string("Error Occured: ") + e.what());
            WriteAudit(state, "MasterFileRecord Function Complete and Exit");
        } catch (const std::exception&) {
            // A log that cannot be written any more has nothing more to take.
        }
    }
    CloseQuietly(state.rsSource);
    CloseQuietly(state.rsTarget);
    return result;
}

}  // namespace kelvane
