#include <gtest/gtest.h>

#include "ImportFixture.h"
#include "postgres/PgFixture.h"
#include "support/CopyTables.h"

namespace kelvane::test {
namespace {

class ServerImportTest : public PgTest {};

// The source and the target in one server database: every master table's records of ACME
// are copied into ACME-NEW, stamped, and logged.
TEST_F(ServerImportTest, CopiesEveryTableWithinOneServerDatabase) {
    ImportFixture f;
    f.makeDatabases(StandardSourceSql(), StandardTargetSql());
    db::DBEngine engine;
    {
        db::Database file = engine.OpenDatabase(f.sourcePath, false, false, ";PWD=");
        db::Database server = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
        CopyTables(file, server);
    }
    f.state.engine.emplace();
    f.state.dbSource.emplace(
        f.state.engine->OpenDatabase(name(), false, false, ";PWD=" + password()));
    f.state.dbTarget.emplace(
        f.state.engine->OpenDatabase(name(), false, false, ";PWD=" + password()));
    f.state.impFilePath = f.dir.path().string() + "/";
    f.state.gDBOpen = true;
    f.choose("ACME", "ACME-NEW", "IMPUSER");
    for (const auto& t : MasterTables()) f.controls.tick(t.box);
    f.controls.answers = {Answer::Yes, Answer::Yes};
    EXPECT_EQ(f.run(), RunOutcome::Completed);
    EXPECT_EQ(f.log(), ExpectedLog()
                           .start()
                           .copied("cProdgrp", {"K1", "K2"})
                           .copied("cProduct", {"K1", "K2"})
                           .copied("csubgrp", {"K1", "K2"})
                           .copied("ccGroup", {"K1", "K2"})
                           .copied("csubsafe", {"K1", "K2"})
                           .copied("ccSafety", {"K1", "K2"})
                           .copied("ccSource", {"K1", "K2"})
                           .copied("cFrom", {"K1", "K2"})
                           .copied("cExtact", {"K1", "K2"})
                           .copied("cIntact", {"K1", "K2"})
                           .copied("cManufac", {"K1", "K2"})
                           .at(kLaterStamp)
                           .line("Import Completed")
                           .bytes());
    const std::vector<std::vector<std::string>> expected = {{"ACME", "K1", "olduser"},
                                                            {"ACME", "K2", "olduser"},
                                                            {"ACME-NEW", "K1", "IMPUSER"},
                                                            {"ACME-NEW", "K2", "IMPUSER"},
                                                            {"OTHER", "K9", "olduser"}};
    EXPECT_EQ(Rows("select \"Account\", \"ProdCode\", \"LastUser\" from \"cProduct\" "
                   "order by 1, 2"),
              expected);
}

}  // namespace
}  // namespace kelvane::test
