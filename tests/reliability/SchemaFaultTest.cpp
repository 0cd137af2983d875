// Files whose design differs from what the run expects: a table or column missing, a target
// that refuses records, an accounts table of few columns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReliabilityFixture.h"

namespace kelvane::test {
namespace {

using Rows = std::vector<std::vector<db::Value>>;

// Three manufacturers, so that a failure at K2 leaves one record before it and one after it, and
// one cProdgrp record for a table copied ahead of cManufac.
const std::string kSourceRows = AccountSql("ACME") + ManufacturerSql("ACME", "K1") +
                                ManufacturerSql("ACME", "K2") + ManufacturerSql("ACME", "K3") +
                                "INSERT INTO cProdgrp VALUES ('ACME', ' ', 'x', 'y', 'P1', 'g');";

// Each case breaks cManufac alone, in the source or in the target, and leaves cProdgrp intact. The
// run must then stop at the failing record, keep what it had saved up to there, and name the
// engine's error in the log. The update case is the counterpart that has to complete.
TEST(SchemaFaults, TableThatCannotBeCopiedStopsTheRunAndKeepsWhatWasSaved) {
    const struct {
        const char* name;
        std::string sourceSql;
        std::string targetSql;
        bool update;
        std::vector<std::string> saved;  // cManufac keys of the target account afterwards
        std::string error;               // the "Error Occured: " text; empty: completed
    } cases[] = {
        {"table missing in the source",
         "DROP TABLE cManufac;",
         "",
         false,
         {},
         "no such table: cManufac"},
        {"key already in the target account under a unique key",
         "",
         "CREATE UNIQUE INDEX cManufac_account_key ON cManufac (Account, ManuCode);" +
             AccountSql("ACME") + ManufacturerSql("ACME", "K2", "target's own"),
         false,
         {"K2", "K1"},
         "UNIQUE constraint failed: cManufac.Account, cManufac.ManuCode"},
        {"the same with Check For Updates: written over",
         "",
         "CREATE UNIQUE INDEX cManufac_account_key ON cManufac (Account, ManuCode);" +
             AccountSql("ACME") + ManufacturerSql("ACME", "K2", "target's own"),
         true,
         {"K2", "K1", "K3"},
         ""},
        {"a value the target refuses",
         "UPDATE cManufac SET Country = NULL WHERE ManuCode = 'K2';",
         "DROP TABLE cManufac; CREATE TABLE cManufac (Account TEXT, opstatus TEXT, "
         "LUseDate TEXT, LastUser TEXT, ManuCode TEXT, ManuName TEXT, Country TEXT NOT NULL);",
         false,
         {"K1"},
         "NOT NULL constraint failed: cManufac.Country"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.file("source.mdb");
        const std::string target = dir.file("target.mdb");
        // The case's SQL comes after the rows because it works on them: the UPDATE that empties
        // K2's Country needs K2 to be there already.
        MakeComplaintDb(source, kSourceRows + c.sourceSql);
        MakeComplaintDb(target, c.targetSql);
        Session s(dir.path() / "config");
        ASSERT_TRUE(s.choose(source, target)) << s.lastMessage();
        // Source and target account are the same, so the K2 that two of the cases put into the
        // target collides with the K2 being copied.
        s.accounts("ACME", "ACME", "IMPUSER");

        const RunOutcome outcome = s.run({Control::chkProducts, Control::chkManu}, c.update);

        // The session lives on to the end of the loop body, so the databases are closed by hand
        // before the log and the target are examined. The outcome is kept from before, and
        // lastMessage() still works afterwards.
        s.close();
        const std::vector<std::string> log = AuditTexts(dir.file("Import.Aud"));
        // An ASSERT, not an EXPECT: the failure branch steps back three entries from the end,
        // which is undefined on a shorter log.
        ASSERT_GE(log.size(), 3u);
        if (c.error.empty()) {
            EXPECT_EQ(outcome, RunOutcome::Completed);
            EXPECT_EQ(log.back(), "Import Completed");
        } else {
            EXPECT_EQ(outcome, RunOutcome::CancelledByFailure);
            EXPECT_EQ(s.lastMessage(), "Error during MasterFileRecord cManufac. Import Cancelled");
            // Only the tail is compared, since the lines before it depend on how far the case got.
            // The error comes first, then the exit line of the table's function, then the line
            // that names the table.
            EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                      (std::vector<std::string>{"Error Occured: " + c.error,
                                                "MasterFileRecord Function Complete and Exit",
                                                "Error during MasterFileRecord cManufac"}));
        }
        // The table copied before the failing one stays copied.
        EXPECT_EQ(QueryRows(target, "SELECT ProdGrp FROM cProdgrp WHERE Account = 'ACME'"),
                  (Rows{{"P1"}}));
        // The list includes records the target held beforehand, in rowid order. In the unique key
        // case K2 was there first, K1 is added, K2 is refused and K3 is not reached, giving K2,
        // K1. With update on, K2 is rewritten in its place and K3 follows, giving K2, K1, K3.
        Rows saved;
        for (const auto& k : c.saved) saved.push_back({k});
        EXPECT_EQ(QueryRows(target, "SELECT ManuCode FROM cManufac ORDER BY rowid"), saved);
        EXPECT_EQ(IntegrityCheck(target), "ok");
    }
}

// The account's row is copied between ccaccnts tables of different widths. Columns the target
// lacks are passed over, columns the source lacks arrive as null, and in each case the run
// completes and still copies the manufacturer.
TEST(SchemaFaults, AccountsTableOfFewColumns) {
    const struct {
        const char* name;
        std::string sourceTable;  // empty: the nine columns of the schema
        std::string targetTable;
        Rows account;  // the target's new ccaccnts row
    } cases[] = {
        {"five columns in the target",
         "",
         "(Account TEXT, opstatus TEXT, CretDate TEXT, LUseDate TEXT, LastUser TEXT)",
         {{"NEW", " ", kToday, kToday, "IMPUSER"}}},
        {"three columns in the target, the others passed over",
         "",
         "(opstatus TEXT, LastUser TEXT, Account TEXT)",
         {{" ", "IMPUSER", "NEW"}}},
        {"five columns in the source",
         "(Account TEXT, opstatus TEXT, CretDate TEXT, LUseDate TEXT, LastUser TEXT)",
         "",
         {{"NEW", " ", kToday, kToday, "IMPUSER", nullptr, nullptr, nullptr, nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.file("source.mdb");
        const std::string target = dir.file("target.mdb");
        // An empty column list yields no SQL, which leaves the nine-column table in place.
        // Otherwise the table is dropped and made anew, so rows may only be inserted after this.
        auto accounts = [](const std::string& columns) {
            return columns.empty() ? std::string()
                                   : "DROP TABLE ccaccnts; CREATE TABLE ccaccnts " + columns + ";";
        };
        // The columns are named because AccountSql's nine values would not fit the five-column
        // table. Those left out are null in the source, which is why the last four expected values
        // of the third case are null.
        MakeComplaintDb(source, accounts(c.sourceTable) +
                                    "INSERT INTO ccaccnts (Account, opstatus, LastUser) VALUES "
                                    "('ACME', ' ', 'ann');" +
                                    ManufacturerSql("ACME", "K1"));
        MakeComplaintDb(target, accounts(c.targetTable));
        {
            Session s(dir.path() / "config");
            ASSERT_TRUE(s.choose(source, target)) << s.lastMessage();
            s.accounts("ACME", "NEW", "IMPUSER");
            EXPECT_EQ(s.run({Control::chkManu}), RunOutcome::Completed);
        }
        // SELECT * returns the columns in the table's own order. The three-column table has
        // Account last, so the expected " ", "IMPUSER", "NEW" holds only if values are matched to
        // columns by name and not by position.
        EXPECT_EQ(QueryRows(target, "SELECT * FROM ccaccnts"), c.account);
        EXPECT_EQ(QueryRows(target, "SELECT Account, ManuCode FROM cManufac"),
                  (Rows{{"NEW", "K1"}}));
        // The log must be the same as for tables of full width: a column that is passed over
        // leaves no line of its own.
        EXPECT_EQ(AuditTexts(dir.file("Import.Aud")), CopiedLog("cManufac", {"K1"}));
    }
}

}  // namespace
}  // namespace kelvane::test
