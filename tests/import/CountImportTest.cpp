// The count of a dry run: what it finds without writing, and that the run then does exactly
// that on the same files.
#include <gtest/gtest.h>

#include <map>

#include "ImportFixture.h"
#include "import/CountImport.h"
#include "import/WindowControls.h"

namespace kelvane::test {
namespace {

// What happened to one table. The defaulted equality lets whole maps of these be compared in one
// check.
struct Counted {
    long added = 0;
    long writtenOver = 0;
    friend bool operator==(const Counted&, const Counted&) = default;
};
using CountsByTable = std::map<std::string, Counted>;

// GoogleTest finds this by its name and prints the two numbers in a failure message instead of raw
// bytes.
void PrintTo(const Counted& c, std::ostream* os) {
    *os << c.added << " added, " << c.writtenOver << " written over";
}

// Opens the fixture's files read-only, as a dry run does, and counts.
ImportCount CountReadOnly(const ImportFixture& f, const ImportChoices& choices) {
    // The state lives only in this function, so its read-only databases are gone before the caller
    // opens the same files for the run.
    KelvaneState state;
    state.engine.emplace();
    state.dbSource.emplace(state.engine->OpenDatabase(f.sourcePath, false, true, ";PWD=" + f.key));
    state.dbTarget.emplace(state.engine->OpenDatabase(f.targetPath, false, true, ";PWD=" + f.key));
    return CountImport(state, choices);
}

// Keyed by table name, so the order in which the tables were counted does not matter to the
// comparison.
CountsByTable ByTable(const ImportCount& count) {
    CountsByTable out;
    for (const auto& t : count.tables) out[t.table] = {t.added, t.writtenOver};
    return out;
}

// What the run reported record by record.
CountsByTable ByTable(const RunControls& controls) {
    CountsByTable out;
    // Makes an entry of zeros for each table started. Without it a table with no records, such as
    // ccSource in the live account case, would be missing here and the comparison with the count
    // would fail.
    for (const auto& [table, total] : controls.tablesStarted) out[table];
    for (const auto& p : controls.progress) {
        auto& c = out[p.table];
        // Each progress report stands for one record, counted as written over or as added.
        ++(p.wroteOver ? c.writtenOver : c.added);
    }
    return out;
}

long RowCount(const ImportFixture& f, const std::string& table) {
    return std::stol(f.target("SELECT count(*) FROM " + table)[0][0]);
}

// One import, described by the SQL that fills both files, the choices made and the outcome
// expected.
struct CountCase {
    const char* name;
    std::string sourceSql;
    std::string targetSql;
    bool update;
    std::vector<Control> ticked;
    TargetAccountCase account;
    // Holds every table the ticked boxes lead to, also those where nothing is copied.
    CountsByTable counts;
    std::string key = "";  // both files encrypted with it when not empty
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountMatchesRun : public ::testing::TestWithParam<CountCase> {};

// The count comes first, on files no run has touched. The run then gets the same choices through
// the controls, and its own reports and the rows in the target are both held against the count.
TEST_P(CountMatchesRun, CountIsWhatTheRunThenDoes) {
    const CountCase& c = GetParam();
    ImportFixture f(c.key);
    f.makeDatabases(c.sourceSql, c.targetSql);
    const std::string sourceBefore = ReadFileBytes(f.sourcePath);
    const std::string targetBefore = ReadFileBytes(f.targetPath);

    // The account names are read from the controls the run uses, so count and run cannot differ in
    // them.
    const ImportChoices choices{f.controls.text(Control::cmboAccountSource),
                                f.controls.text(Control::cmboAccountTarget), c.update, c.ticked};
    const ImportCount count = CountReadOnly(f, choices);
    EXPECT_EQ(count.account, c.account);
    EXPECT_EQ(ByTable(count), c.counts);
    // Counting reads only: both files byte for byte as they were, no log.
    EXPECT_EQ(ReadFileBytes(f.sourcePath), sourceBefore);
    EXPECT_EQ(ReadFileBytes(f.targetPath), targetBefore);
    EXPECT_FALSE(std::filesystem::exists(f.logPath()));

    // Taken before the run, which changes these numbers.
    std::map<std::string, long> rowsBefore;
    for (const auto& [table, counted] : c.counts) rowsBefore[table] = RowCount(f, table);
    f.open();
    for (Control box : c.ticked) f.controls.tick(box);
    f.controls.tick(Control::chkTargetUpdate, c.update);
    ASSERT_EQ(f.run(), RunOutcome::Completed);

    // Equal maps mean the same tables as well as the same numbers.
    EXPECT_EQ(ByTable(f.controls), ByTable(count));
    for (const auto& [table, counted] : c.counts) {
        SCOPED_TRACE(table);
        // Only added records make a table grow. In the live account case four records of cManufac
        // come in: K2 and K3 are added, K1 and k2 are written over, and the table grows by two.
        EXPECT_EQ(RowCount(f, table), rowsBefore[table] + counted.added);
    }
}

// In the case of keys beyond ASCII, élan writes over ÉLAN, K1 is added and k1 then writes over it,
// while Ås is added beside As because the accent still tells keys apart: two and two. The function
// at the end names each test after its case, so a case name may hold only letters and digits and
// must not occur twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountMatchesRun,
    ::testing::Values(
        CountCase{"PlainModeNewAccount",
                  StandardSourceSql(),
                  StandardTargetSql(),
                  false,
                  {Control::chkProducts, Control::chkManu},
                  TargetAccountCase::SetUpNew,
                  {{"cProdgrp", {2, 0}}, {"cProduct", {2, 0}}, {"cManufac", {2, 0}}}},
        // In plain mode a key the target account holds is added once more.
        CountCase{"PlainModeAddsKeysTheTargetHolds",
                  StandardSourceSql(),
                  AccountRowSql("ACME-NEW", " ") + MasterRowsSql("cManufac", "ACME-NEW", {"K1"}),
                  false,
                  {Control::chkManu},
                  TargetAccountCase::Live,
                  {{"cManufac", {2, 0}}}},
        // Update mode: k1 and K1 are one key; the target's other account does not count; a
        // key repeated in the source is added once and then written over.
        CountCase{"UpdateModeLiveAccount",
                  AccountRowSql("ACME", " ") +
                      MasterRowsSql("cManufac", "ACME", {"K1", "K2", "k2", "K3"}) +
                      MasterRowsSql("cFrom", "acme", {"F1"}),
                  AccountRowSql("Acme-New", " ") +
                      MasterRowsSql("cManufac", "acme-new", {"k1", "K1"}) +
                      MasterRowsSql("cManufac", "OTHER", {"K3"}),
                  true,
                  {Control::chkManu, Control::chkPurchase, Control::chkSource},
                  TargetAccountCase::Live,
                  {{"cManufac", {2, 2}}, {"cFrom", {1, 0}}, {"ccSource", {0, 0}}}},
        // Keys match without regard to case beyond ASCII too: É is é.
        CountCase{"UpdateModeKeysMatchWithoutCaseBeyondAscii",
                  AccountRowSql("ACME", " ") +
                      MasterRowsSql("cManufac", "ACME", {"\u00e9lan", "K1", "k1", "\u00c5s"}),
                  AccountRowSql("ACME-NEW", " ") +
                      MasterRowsSql("cManufac", "ACME-NEW", {"\u00c9LAN", "As"}),
                  true,
                  {Control::chkManu},
                  TargetAccountCase::Live,
                  {{"cManufac", {2, 2}}}},
        CountCase{"UpdateModeRevivedAccount",
                  StandardSourceSql(),
                  AccountRowSql("ACME-NEW", "D") +
                      MasterRowsSql("cIntact", "ACME-NEW", {"K2"}, "kept while deleted"),
                  true,
                  {Control::chkActions},
                  TargetAccountCase::Revived,
                  {{"cExtact", {2, 0}}, {"cIntact", {1, 1}}}},
        CountCase{"EncryptedFiles",
                  StandardSourceSql(),
                  AccountRowSql("ACME-NEW", " ") + MasterRowsSql("cProduct", "ACME-NEW", {"K2"}),
                  true,
                  {Control::chkProducts},
                  TargetAccountCase::Live,
                  {{"cProdgrp", {2, 0}}, {"cProduct", {1, 1}}},
                  "s3cret; key"},
        CountCase{"NoCategoryTicked",
                  StandardSourceSql(),
                  StandardTargetSql(),
                  true,
                  {},
                  TargetAccountCase::SetUpNew,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case spoils one thing and expects the count to throw, not to return numbers for a run that
// cannot finish. For the damaged index, a partial index that leaves out M9 is built and its stored
// definition is then rewritten as a full one, so the table holds a row its index lacks.
TEST(CountImport, SaysWhatWouldMakeTheRunFail) {
    const struct {
        const char* name;
        std::string sourceSql;
        std::string targetSql;
        // A part of the message, enough to show that the failure is the one intended.
        const char* saying;
    } cases[] = {
        {"table missing in the target", StandardSourceSql(), "DROP TABLE cManufac;",
         "the copy of table cManufac would fail"},
        {"target column missing in the source",
         "DROP TABLE cManufac; CREATE TABLE cManufac (Account TEXT, opstatus TEXT, LUseDate TEXT,"
         " LastUser TEXT, ManuCode TEXT, ManuName TEXT);" +
             StandardSourceSql(),
         "", "the copy of table cManufac would fail"},
        {"key without a value",
         StandardSourceSql() + "UPDATE cManufac SET ManuCode = NULL WHERE ManuCode = 'K2';", "",
         "the copy of table cManufac would fail"},
        {"damaged index of a table the run writes", StandardSourceSql(),
         "INSERT INTO cManufac VALUES ('X', ' ', '01012020', 'x', 'M9', 'Old', 'UK');"
         "DROP INDEX cManufac_key;"
         "CREATE INDEX cManufac_key ON cManufac (ManuCode) WHERE ManuCode <> 'M9';"
         "PRAGMA writable_schema = 1;"
         "UPDATE sqlite_master SET sql = 'CREATE INDEX cManufac_key ON cManufac (ManuCode)'"
         " WHERE name = 'cManufac_key';",
         "cManufac_key"},
        {"work-table step", StandardSourceSql(),
         "DROP TABLE cSetSea2; CREATE TABLE cSetSea2 (Account TEXT, SeaNo INTEGER);",
         "cannot be prepared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        f.makeDatabases(c.sourceSql, c.targetSql);
        // The same choices as the boxes ticked for the run below.
        const ImportChoices choices{"ACME", "ACME-NEW", true, {Control::chkManu}};
        try {
            CountReadOnly(f, choices);
            // Unlike FAIL, this does not leave the test, so the run below and the remaining cases
            // are still tried.
            ADD_FAILURE() << "no failure counted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.saying), std::string::npos) << e.what();
        }
        // The run fails on the same.
        f.open();
        f.controls.tick(Control::chkManu);
        f.controls.tick(Control::chkTargetUpdate);
        // The run reports its failure as an outcome, where the count throws.
        EXPECT_EQ(f.run(), RunOutcome::CancelledByFailure);
    }
}

}  // namespace
}  // namespace kelvane::test
