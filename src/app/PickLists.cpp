#include "PickLists.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "db/CaseFold.h"
#include "db/Error.h"

namespace kelvane {

namespace {

const char* const kAccountQuery =
    "Select account From ccaccnts  where opstatus=' ' order by account";
const char* const kUserQuery = "Select userid From ccuser  where opstatus=' ' order by account";
const char* const kAccountsTable = "accounts table ccaccnts";
const char* const kUsersTable = "users table ccuser";

// The column's values of every row of the query, in order; rows where it holds no value are
// left out. The recordset is closed on every path.
std::vector<std::string> ReadColumn(db::Database& database, const char* sql, const char* column) {
    db::Recordset rs = database.OpenRecordset(sql);
    std::vector<std::string> values;
    if (rs.RecordCount() > 0) {
        rs.MoveFirst();
        while (!rs.Eof()) {
            const db::Value v = rs.Fields(column).GetValue();
            if (!v.isNull()) values.push_back(v.toText());
            rs.MoveNext();
        }
    }
    rs.Close();
    return values;
}

bool HasTable(db::Database& database, std::string_view table) {
    db::TableDefList& tables = database.TableDefs();
    tables.Refresh();
    for (int i = 0; i < tables.Count(); ++i) {
        if (db::CaseFold(tables.Item(i).Name()) == db::CaseFold(table)) return true;
    }
    return false;
}

// A database that lacks the table, so that a failed list of it is no news: the operator has
// been told that it is no complaint database.
bool LacksTable(std::optional<db::Database>& database, std::string_view table) {
    if (!database || !database->isOpen()) return false;
    try {
        return !HasTable(*database, table);
    } catch (const std::exception&) {
        return false;
    }
}

// The list for `combo`, read before the combo is touched. A query that fails clears the
// combo and tells the operator which file and table it could not read (a file without the
// table is no complaint database, which it says once: not when `toldAlready`); nullopt then.
std::optional<std::vector<std::string>> Query(std::optional<db::Database>& database,
                                              WindowControls& controls, Control combo,
                                              const char* sql, const char* column,
                                              const char* table, const char* tableName,
                                              bool toldAlready) {
    try {
        if (!database || !database->isOpen()) throw db::Error("the database is not open");
        return ReadColumn(*database, sql, column);
    } catch (const std::exception& e) {
        controls.clearList(combo);
        const std::string file = database ? database->Name() : std::string("no file");
        if (LacksTable(database, tableName)) {
            if (!toldAlready) {
                controls.messageBox(
                    file + " has no table " + tableName + ": it is not a complaint database",
                    MessageButtons::Ok, MessageIcon::Critical);
            }
            return std::nullopt;
        }
        controls.messageBox(
            std::string("Cannot read the ") + table + " of " + file + ": " + e.what(),
            MessageButtons::Ok, MessageIcon::Critical);
        return std::nullopt;
    }
}

bool SameDatabase(const std::optional<db::Database>& a, const std::optional<db::Database>& b) {
    return a && b && a->isOpen() && b->isOpen() && a->Name() == b->Name();
}

}  // namespace

void GetSourceAccounts(KelvaneState& state, WindowControls& controls) {
    const auto accounts = Query(state.dbSource, controls, Control::cmboAccountSource, kAccountQuery,
                                "Account", kAccountsTable, "ccaccnts", false);
    if (!accounts) return;
    controls.clearList(Control::cmboAccountSource);
    for (const auto& a : *accounts) controls.addItem(Control::cmboAccountSource, a);
}

void GetTargetAccounts(KelvaneState& state, WindowControls& controls) {
    // One file as source and target has been told of once.
    const bool told =
        SameDatabase(state.dbSource, state.dbTarget) && LacksTable(state.dbSource, "ccaccnts");
    const auto accounts = Query(state.dbTarget, controls, Control::cmboAccountTarget, kAccountQuery,
                                "Account", kAccountsTable, "ccaccnts", told);
    if (!accounts) return;
    controls.clearList(Control::cmboAccountTarget);
    controls.addItem(Control::cmboAccountTarget, "!!New Account!!");
    controls.selectItem(Control::cmboAccountTarget, 0);
    for (const auto& a : *accounts) controls.addItem(Control::cmboAccountTarget, a);
}

void GetTargetUser(KelvaneState& state, WindowControls& controls) {
    const auto users =
        Query(state.dbTarget, controls, Control::cmboImportUser, kUserQuery, "userid", kUsersTable,
              "ccuser", LacksTable(state.dbTarget, "ccaccnts"));
    if (!users) return;
    controls.clearList(Control::cmboImportUser);
    for (const auto& u : *users) controls.addItem(Control::cmboImportUser, u);
    // An empty list selects nothing.
    if (!users->empty()) controls.selectItem(Control::cmboImportUser, 0);
}

}  // namespace kelvane
