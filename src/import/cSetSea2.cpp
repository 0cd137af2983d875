#include "cSetSea2.h"

#include "db/Error.h"
#include "db/TableDefs.h"

namespace kelvane {

namespace {

// Runs one of the two changes; a failure is raised again with what was being changed.
template <typename Change>
void Prepare(const char* what, Change change) {
    try {
        change();
    } catch (const db::Error& e) {
        throw db::Error(std::string(what) + " (" + e.what() + ")", e.code());
    }
}

}  // namespace

void cSetSea2(KelvaneState& state) {
    Prepare(
        "cannot let column Tagger of table cSetSea2 in the target database accept empty "
        "texts",
        [&] {
            TargetDatabase(state)
                .TableDefs()
                .Item("cSetSea2")
                .Fields()
                .Item("Tagger")
                .SetAllowZeroLength(true);
        });

    Prepare("cannot re-create the work table AccountTransfer in the source database", [&] {
        db::Database& source = SourceDatabase(state);
        db::TableDefList& tables = source.TableDefs();
        tables.Refresh();
        // Only a table of exactly this name is removed.
        for (int i = 0; i < tables.Count(); ++i) {
            if (tables.Item(i).Name() == "AccountTransfer") {
                tables.Delete("AccountTransfer");
                break;
            }
        }
        db::TableDef def = source.CreateTableDef("AccountTransfer");
        def.Fields().Append(def.CreateField("Paragraph", db::FieldType::Text));
        tables.Append(def);
    });
}

}  // namespace kelvane
