// The design changes every run makes before its log is opened: the work table AccountTransfer
// in the source file and the Tagger column of the target's cSetSea2.

#include <gtest/gtest.h>

#include <filesystem>

#include "ImportFixture.h"
#include "db/DBEngine.h"
#include "db/Error.h"
#include "db/TableDefs.h"
#include "import/cSetSea2.h"

namespace kelvane::test {
namespace {

// The engine is a temporary that is gone once this returns, while callers go on using the
// database. The fixture's key serves as the password.
db::Database OpenWithLayer(const ImportFixture& f, const std::string& path) {
    return db::DBEngine().OpenDatabase(path, false, false, ";PWD=" + f.key);
}

TEST(WorkTable, IsMadeAnewEmptyOnEveryCall) {
    const struct {
        const char* name;
        std::string sourceSql;
    } cases[] = {
        {"no work table yet", ""},
        {"a work table with rows and another column",
         "CREATE TABLE AccountTransfer (Paragraph TEXT, Extra INTEGER);"
         "INSERT INTO AccountTransfer VALUES ('one', 1), ('two', 2);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.makeDatabases(c.sourceSql + AccountRowSql("ACME", " "), "");
        // Zero length is switched off beforehand, so that finding it allowed later shows the work
        // of cSetSea2 and not the way the fixture made the column.
        OpenWithLayer(f, f.targetPath)
            .TableDefs()
            .Item("cSetSea2")
            .Fields()
            .Item("Tagger")
            .SetAllowZeroLength(false);
        f.open();

        // The second call meets the table and the column setting that the first one left, so both
        // starting points are also tried on a file already prepared.
        for (int call = 1; call <= 2; ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            cSetSea2(f.state);

            // The comparison ignores letter case but the expected name does not, so a second table
            // in another spelling would show up as an extra row.
            EXPECT_EQ(f.source("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                               "lower(name) = 'accounttransfer'"),
                      (TextRows{{"AccountTransfer"}}));
            EXPECT_EQ(f.source("SELECT count(*) FROM AccountTransfer"), (TextRows{{"0"}}));
            // The design is read through a database opened anew, apart from the one held in the
            // fixture's state.
            db::Database source = OpenWithLayer(f, f.sourcePath);
            db::TableDef& table = source.TableDefs().Item("AccountTransfer");
            // In the second case this also shows that the old table was replaced and not just
            // emptied, because its Extra column is gone. The check has to stop the test, as the
            // next lines read field 0.
            ASSERT_EQ(table.Fields().Count(), 1);
            EXPECT_EQ(table.Fields().Item(0).Name(), "Paragraph");
            EXPECT_EQ(table.Fields().Item(0).Type(), db::FieldType::Text);
            EXPECT_FALSE(table.Fields().Item(0).Size().has_value());
            // The rest of the source file is as it was.
            EXPECT_EQ(f.source("SELECT Account FROM ccaccnts"), (TextRows{{"ACME"}}));

            db::Database target = OpenWithLayer(f, f.targetPath);
            EXPECT_TRUE(
                target.TableDefs().Item("cSetSea2").Fields().Item("Tagger").AllowZeroLength());
            // Any writer of the file may now store an empty Tagger.
            EXPECT_NO_THROW(ExecSql(f.targetPath,
                                    "INSERT INTO cSetSea2 (Account, SeaNo, Tagger) "
                                    "VALUES ('ACME', " +
                                        std::to_string(call) + ", '');",
                                    f.key));
        }
    }
}

TEST(WorkTable, FailureCancelsTheRunBeforeTheLogIsOpened) {
    const struct {
        const char* name;
        std::string sourceSql;
        std::string targetSql;
        std::string named;  // what the message names
    } cases[] = {
        {"no cSetSea2 in the target", "", "DROP TABLE cSetSea2;", "cSetSea2"},
        {"no Tagger column", "",
         "DROP TABLE cSetSea2; CREATE TABLE cSetSea2 (Account TEXT, SeaNo INTEGER);", "Tagger"},
        {"the work table's name taken in another letter case",
         "CREATE TABLE accounttransfer (Paragraph TEXT); INSERT INTO accounttransfer "
         "VALUES ('kept');",
         "", "AccountTransfer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        // The case's SQL comes after the standard one, so the DROP statements find the tables they
        // remove.
        f.makeAndOpen(StandardSourceSql() + c.sourceSql, StandardTargetSql() + c.targetSql);
        // Every table is ticked, so the untouched target checked below is due to the cancelled run
        // and not to an empty choice.
        for (const auto& t : MasterTables()) f.controls.tick(t.box);

        EXPECT_EQ(f.run(), RunOutcome::CancelledByFailure);

        // Two messages come before the failure's own, which is therefore at index 2. A wrong count
        // ends the test before that index is used.
        ASSERT_EQ(f.controls.messages.size(), 3u);
        const auto& m = f.controls.messages[2];
        EXPECT_EQ(m.buttons, MessageButtons::Ok);
        EXPECT_EQ(m.icon, MessageIcon::Critical);
        // Only the start and the end of the text are fixed. What stands between them has to name
        // the table or column at fault, so each case gives its own word to look for.
        EXPECT_EQ(m.text.rfind("Cannot prepare the databases for the import: ", 0), 0u) << m.text;
        EXPECT_TRUE(m.text.ends_with(". Import Cancelled")) << m.text;
        EXPECT_NE(m.text.find(c.named), std::string::npos) << m.text;

        // No log, no rows of the new account and no progress text: the run stopped before any of
        // its visible work began.
        EXPECT_FALSE(std::filesystem::exists(f.logPath()));
        EXPECT_TRUE(f.target("SELECT * FROM ccaccnts WHERE Account = 'ACME-NEW'").empty());
        EXPECT_TRUE(f.target("SELECT * FROM cManufac WHERE Account = 'ACME-NEW'").empty());
        EXPECT_TRUE(f.controls.progressTexts.empty());
    }
}

// SQLite compares table names without regard to letter case, so this table already occupies the
// name AccountTransfer although it is spelled differently.
TEST(WorkTable, DifferentlyCasedTableIsLeftAsItWas) {
    ImportFixture f;
    f.makeAndOpen(
        "CREATE TABLE accounttransfer (Paragraph TEXT);"
        "INSERT INTO accounttransfer VALUES ('kept');",
        "");
    // cSetSea2 is called directly here, so the error itself is seen and not the message a whole
    // run makes of it.
    EXPECT_THROW(cSetSea2(f.state), db::Error);
    // The name and the row are both checked, since a table dropped and made again could keep its
    // spelling but would lose its content.
    EXPECT_EQ(f.source("SELECT name FROM sqlite_master WHERE lower(name) = 'accounttransfer'"),
              (TextRows{{"accounttransfer"}}));
    EXPECT_EQ(f.source("SELECT * FROM accounttransfer"), (TextRows{{"kept"}}));
}

}  // namespace
}  // namespace kelvane::test
