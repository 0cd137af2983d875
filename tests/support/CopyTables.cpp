/*
 * Rebuilds each table of one database in another and then fills it, one table at a time. A table
 * is appended to the target before a recordset is opened on it, and its rows go in under a
 * transaction of their own, so earlier tables are already committed when a later one fails.
 */
#include "CopyTables.h"

#include <string>
#include <vector>

namespace kelvane::test {

void CopyTables(db::Database& from, db::Database& to) {
    db::TableDefList& tables = from.TableDefs();
    tables.Refresh();
    for (int t = 0; t < tables.Count(); ++t) {
        db::TableDef& source = tables.Item(t);
        db::TableDef made = to.CreateTableDef(source.Name());
        for (int f = 0; f < source.Fields().Count(); ++f) {
            db::FieldDef& field = source.Fields().Item(f);
            db::FieldDef copy = made.CreateField(field.Name(), field.Type(), field.Size());
            if (field.Type() == db::FieldType::Text || field.Type() == db::FieldType::Memo)
                copy.SetAllowZeroLength(field.AllowZeroLength());
            made.Fields().Append(copy);
        }
        to.TableDefs().Append(made);

        const std::string name = db::BracketName(source.Name());
        db::Recordset rows = from.OpenRecordset("select * from " + name);
        // The condition holds for no row, so this recordset starts empty and serves only for
        // adding.
        db::Recordset into = to.OpenRecordset("select * from " + name + " where 1 = 0");
        to.BeginTrans();
        for (; !rows.Eof(); rows.MoveNext()) {
            into.AddNew();
            // Values go across by position, not by name, so both selects must list the columns in
            // the same order.
            for (int f = 0; f < rows.Fields().Count(); ++f)
                into.Fields(f).SetValue(rows.Fields(f).GetValue());
            into.Update();
        }
        to.CommitTrans();
    }
}

}  // namespace kelvane::test
