#include "CountImport.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "MasterFileRecord.h"
#include "NewAccount.h"
#include "RunOrder.h"
#include "UpdateMatchKey.h"
#include "db/TableDefs.h"

namespace kelvane {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::exception& e) {
    throw std::runtime_error(what + ": " + e.what());
}

// The checks the run makes before it writes: the tables it writes are whole, indexes
// included, and the target's cSetSea2 has the text column Tagger the first step changes.
void CheckBeforeWriting(KelvaneState& state, const ImportChoices& choices) {
    try {
        SourceDatabase(state).CheckTables({"AccountTransfer"});
        std::vector<std::string> written = {"cSetSea2", "ccaccnts"};
        for (const Category& category : RunOrder()) {
            if (std::find(choices.ticked.begin(), choices.ticked.end(), category.box) ==
                choices.ticked.end())
                continue;
            for (const MasterTable& table : category.tables) written.push_back(table.name);
        }
        TargetDatabase(state).CheckTables(written);
        const db::FieldDef tagger =
            TargetDatabase(state).TableDefs().Item("cSetSea2").Fields().Item("Tagger");
        if (tagger.Type() != db::FieldType::Text)
            throw std::runtime_error("column Tagger of table cSetSea2 is not a text column");
    } catch (const std::exception& e) {
        Fail("the databases cannot be prepared for the import", e);
    }
}

TargetAccountCase CountAccount(KelvaneState& state, const ImportChoices& choices) {
    try {
        // The run reads the source account's row first; a query that fails stops it.
        SourceDatabase(state).OpenRecordset(kAccountQuery, {choices.sourceAccount}).Close();
        db::Database& target = TargetDatabase(state);
        if (target.OpenRecordset(kLiveAccountQuery, {choices.targetAccount}).RecordCount() > 0)
            return TargetAccountCase::Live;
        if (target.OpenRecordset(kDeletedAccountQuery, {choices.targetAccount}).RecordCount() > 0)
            return TargetAccountCase::Revived;
        return TargetAccountCase::SetUpNew;
    } catch (const std::exception& e) {
        Fail("the target account cannot be set up", e);
    }
}

TableCount CountTable(KelvaneState& state, const ImportChoices& choices, const std::string& table) {
    TableCount count{table};
    try {
        // The run opens the target's rows first, so a table the target lacks fails the copy
        // even when the source account has no record in it.
        db::Recordset target =
            TargetDatabase(state).OpenRecordset(AccountRowsSql(table), {choices.targetAccount});
        db::Recordset source =
            SourceDatabase(state).OpenRecordset(AccountRowsSql(table), {choices.sourceAccount});
        if (source.RecordCount() == 0) return count;

        // Every target column is taken from the source column of its name; the stamps and the
        // account are set by name.
        const db::FieldList targetFields = target.Fields();
        const db::FieldList sourceFields = source.Fields();
        for (int t = 0; t < targetFields.Count(); ++t)
            sourceFields.Item(targetFields.Item(t).Name());
        for (const char* stamp : {"LUseDate", "LastUser", "Account"}) targetFields.Item(stamp);

        source.MoveFirst();
        const db::Field key = source.Fields(kFieldKey);
        // The keys the target account holds. In update mode those this run would add join
        // them, so that a later record of a key writes over the one added before it.
        std::unordered_set<std::string> keys;
        if (target.RecordCount() > 0) {
            const db::Field targetKey = target.Fields(key.Name());
            for (target.MoveFirst(); !target.Eof(); target.MoveNext()) {
                if (auto k = UpdateMatchKey(targetKey.GetValue())) keys.insert(std::move(*k));
            }
        }
        for (; !source.Eof(); source.MoveNext()) {
            const db::Value keyValue = key.GetValue();
            keyValue.toText();  // a key with no value fails the copy
            const auto k = UpdateMatchKey(keyValue);
            const bool held = k && keys.count(*k) != 0;
            if (choices.update && held) {
                ++count.writtenOver;
            } else {
                ++count.added;
                if (held) ++count.keysHeld;
                if (choices.update && k) keys.insert(*k);
            }
        }
        return count;
    } catch (const std::exception& e) {
        Fail("the copy of table " + table + " would fail", e);
    }
}

}  // namespace

long ImportCount::added() const {
    long n = 0;
    for (const auto& t : tables) n += t.added;
    return n;
}

long ImportCount::writtenOver() const {
    long n = 0;
    for (const auto& t : tables) n += t.writtenOver;
    return n;
}

long ImportCount::keysHeld() const {
    long n = 0;
    for (const auto& t : tables) n += t.keysHeld;
    return n;
}

ImportCount CountImport(KelvaneState& state, const ImportChoices& choices) {
    CheckBeforeWriting(state, choices);
    ImportCount result;
    result.account = CountAccount(state, choices);
    for (const Category& category : RunOrder()) {
        if (std::find(choices.ticked.begin(), choices.ticked.end(), category.box) ==
            choices.ticked.end())
            continue;
        for (const MasterTable& table : category.tables)
            result.tables.push_back(CountTable(state, choices, table.name));
    }
    return result;
}

}  // namespace kelvane
