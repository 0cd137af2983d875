// Updatable recordsets on one table: adding, editing and saving rows, rows left unsaved,
// refused rows, counts, columns and values.
#include <cstdint>
#include <functional>
#include <limits>

#include "DbTestHelpers.h"

namespace kelvane::test {
namespace {

using db::Value;

// Changes rows through the layer (AddNew or Edit, SetValue on fields, then Update) and compares
// the outcome with what rows() reads from the file by its path, so that pending and saved state
// can be told apart. Each fixture test starts from a freshly built file, and failures are compared
// by their error text through ErrorOf. Values get a round trip of their own on a plain and an
// encrypted file, and the Value accessors are checked without any file. The query below folds case
// on both sides, so one account name in any case finds both the ACME and the acme row.
const char* const kProducts = "select * from cProdgrp where ucase(Account) = ucase(?)";

// The rows are chosen for the tests' counts: two accounts differ only in case, a third stands
// apart, and table k has a required unique column and a default, so that saves can be refused or
// filled in. They take rowids 1 to 3 in cProdgrp, which a later test uses to pick out the rows it
// added.
class RecordsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeComplaintDb(
            path,
            "INSERT INTO cProdgrp VALUES ('ACME',' ','01012020','ann','PG1','Toasters');"
            "INSERT INTO cProdgrp VALUES ('acme',' ','01012020','ann','PG2','Kettles');"
            "INSERT INTO cProdgrp VALUES ('OTHER',' ','01012020','bob','PG9','Irons');"
            "CREATE TABLE k (code TEXT NOT NULL UNIQUE, n INTEGER DEFAULT 7);"
            "INSERT INTO k (code) VALUES ('A');");
    }
    std::vector<std::vector<Value>> rows(const std::string& sql) { return QueryRows(path, sql); }

    // Must stay declared before path: members are initialised in declaration order, and path asks
    // dir for its file name.
    TempDir dir;
    std::string path = dir.file("db.mdb");
};

TEST_F(RecordsetTest, AddNewSavesTheRowAtUpdateWithDefaultsForUnsetColumns) {
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset("select * from k");
    rs.AddNew();
    rs.Fields("code").SetValue("B");
    EXPECT_EQ(rs.Fields("code").GetValue(), Value("B"));  // the row being added
    // The default of 7 is not shown while the row is pending. It appears only in the saved row,
    // because n was never set.
    EXPECT_TRUE(rs.Fields("n").GetValue().isNull());
    EXPECT_EQ(rows("SELECT count(*) FROM k")[0][0], Value(1));  // nothing saved yet
    rs.Update();
    EXPECT_EQ(rows("SELECT code, n FROM k ORDER BY code"),
              (std::vector<std::vector<Value>>{{"A", 7}, {"B", 7}}));
    // The current row is still the one that was current before the row was added.
    EXPECT_EQ(rs.Fields("code").GetValue(), Value("A"));
}

TEST_F(RecordsetTest, EditChangesOnlyTheSetColumnsOfTheCurrentRow) {
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset(kProducts, {"Acme"});
    rs.MoveFirst();
    // The query matches ACME and acme, so this lands on PG2. Editing the second match shows that
    // the save goes to the current row and not simply to the first one.
    rs.MoveNext();
    rs.Edit();
    rs.Fields("Descr").SetValue("Kettles and jugs");
    rs.Update();
    EXPECT_EQ(rs.Fields("Descr").GetValue(), Value("Kettles and jugs"));
    EXPECT_EQ(rows("SELECT Account, ProdGrp, Descr FROM cProdgrp ORDER BY rowid"),
              (std::vector<std::vector<Value>>{{"ACME", "PG1", "Toasters"},
                                               {"acme", "PG2", "Kettles and jugs"},
                                               {"OTHER", "PG9", "Irons"}}));
}

// Each case sets fields on a pending row and then leaves it in a different way without Update. All
// cases share one file, so a row leaked by one case would also show up in the comparison of those
// after it.
TEST_F(RecordsetTest, AnUnsavedRowIsDropped) {
    struct Case {
        const char* name;
        bool adding;
        std::function<void(db::Recordset&)> leave;
    };
    const Case cases[] = {
        {"AddNew, MoveNext", true, [](db::Recordset& rs) { rs.MoveNext(); }},
        {"AddNew, MoveFirst", true, [](db::Recordset& rs) { rs.MoveFirst(); }},
        {"AddNew, AddNew", true, [](db::Recordset& rs) { rs.AddNew(); }},
        {"AddNew, Close", true, [](db::Recordset& rs) { rs.Close(); }},
        {"AddNew, destroyed", true, [](db::Recordset& rs) { db::Recordset gone(std::move(rs)); }},
        {"Edit, MoveNext", false, [](db::Recordset& rs) { rs.MoveNext(); }},
        {"Edit, Edit", false, [](db::Recordset& rs) { rs.Edit(); }},
        {"Edit, Close", false, [](db::Recordset& rs) { rs.Close(); }},
    };
    const auto before = rows("SELECT * FROM cProdgrp ORDER BY rowid");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = OpenDb(path);
        auto rs = db.OpenRecordset(kProducts, {"ACME"});
        // Edit needs no MoveFirst: a recordset that matches rows opens on its first one, here PG1.
        c.adding ? rs.AddNew() : rs.Edit();
        rs.Fields("Descr").SetValue("unsaved");
        rs.Fields("Account").SetValue("ACME");
        c.leave(rs);
        // Closed recordsets have no field to read and are skipped. After a second AddNew a new row
        // is pending, so Descr reads as unset there; what matters is that the first row's text is
        // gone.
        if (rs.isOpen() && !rs.Eof()) {
            // The edit ended: the field reads the stored row again.
            EXPECT_NE(rs.Fields("Descr").GetValue(), Value("unsaved"));
        }
        // Closed before comparing, so that a row written only while the database closes would be
        // caught as well.
        db.Close();
        EXPECT_EQ(rows("SELECT * FROM cProdgrp ORDER BY rowid"), before);
    }
}

TEST_F(RecordsetTest, UpdateAfterTheRowWasDroppedIsAnError) {
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset(kProducts, {"ACME"});
    rs.AddNew();
    rs.Fields("Descr").SetValue("unsaved");
    // ACME matches two rows, so this moves to PG2 and a current row exists. The errors below
    // therefore come from the missing AddNew or Edit, not from a missing row.
    rs.MoveNext();
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }), "Update or CancelUpdate without AddNew or Edit.");
    EXPECT_EQ(ErrorOf([&] { rs.Fields("Descr").SetValue("x"); }),
              "Update or CancelUpdate without AddNew or Edit.");
}

// Walks one pending row through two refusals to a successful save. The first Update lacks the
// required code, the second repeats the existing 'A', and the third saves 'C'.
TEST_F(RecordsetTest, ARefusedRowLeavesTheFileAsItWasAndStaysPending) {
    const auto before = rows("SELECT * FROM k ORDER BY rowid");
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset("select * from k");
    rs.AddNew();
    rs.Fields("n").SetValue(1);
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }), "NOT NULL constraint failed: k.code");
    rs.Fields("code").SetValue("A");
    const std::string unique = ErrorOf([&] { rs.Update(); });
    EXPECT_EQ(unique, "UNIQUE constraint failed: k.code");
    EXPECT_EQ(rows("SELECT * FROM k ORDER BY rowid"), before);
    // The row is still being added: corrected, it saves.
    rs.Fields("code").SetValue("C");
    rs.Update();
    // The 1 in n was set before the first refusal, so finding it here shows that failed updates
    // keep the values already set.
    EXPECT_EQ(rows("SELECT code, n FROM k ORDER BY rowid"),
              (std::vector<std::vector<Value>>{{"A", 7}, {"C", 1}}));
}

// RecordCount must be complete at once, without walking to the end first. "ACME" gives 2 because
// case is ignored, "other" finds OTHER, and an empty account matches nothing rather than
// everything.
TEST_F(RecordsetTest, RecordCountAndEofRightAfterOpening) {
    struct Case {
        const char* account;
        long rows;
    };
    const Case cases[] = {{"ACME", 2}, {"other", 1}, {"NONE", 0}, {"", 0}};
    auto db = OpenDb(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        auto rs = db.OpenRecordset(kProducts, {c.account});
        EXPECT_EQ(rs.RecordCount(), c.rows);
        EXPECT_EQ(rs.Eof(), c.rows == 0);
        if (c.rows == 0) {
            // On an empty result even MoveFirst is an error, so callers must test Eof before they
            // move.
            EXPECT_EQ(ErrorOf([&] { rs.MoveFirst(); }), "No current record.");
            EXPECT_EQ(ErrorOf([&] { rs.Fields(0).GetValue(); }), "No current record.");
            EXPECT_EQ(ErrorOf([&] { rs.Edit(); }), "No current record.");
        }
    }
}

TEST_F(RecordsetTest, WalkEndsWithEofAndNoFurtherMove) {
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset(kProducts, {"acme"});
    // ColumnValues walks the recordset to its end, which is the state the following lines rely on.
    EXPECT_EQ(ColumnValues(rs, "ProdGrp"), Texts({"PG1", "PG2"}));
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(ErrorOf([&] { rs.MoveNext(); }), "No current record.");
    EXPECT_EQ(ErrorOf([&] { rs.Fields("ProdGrp").GetValue(); }), "No current record.");
    // Eof is not final: after the failed move and the failed read, MoveFirst makes the first row
    // current again.
    rs.MoveFirst();
    EXPECT_EQ(rs.Fields("ProdGrp").GetValue(), Value("PG1"));
}

// A recordset opened only to add rows shows none of the query's rows, whatever it matches,
// adds rows as any other and shows one it added through its bookmark; the query's faults are
// those of any recordset of it.
TEST_F(RecordsetTest, AnAppendOnlyRecordsetAddsRowsAndShowsNoneOfTheQuerys) {
    auto db = OpenDb(path);
    // One account has matching rows and the other has none; the recordset must look equally empty
    // for both.
    for (const char* account : {"ACME", "NONE"}) {
        SCOPED_TRACE(account);
        auto rs = db.OpenRecordset(kProducts, {account}, db::RecordsetOption::AppendOnly);
        EXPECT_EQ(rs.RecordCount(), 0);
        EXPECT_TRUE(rs.Eof());
        EXPECT_EQ(ErrorOf([&] { rs.MoveFirst(); }), "No current record.");
        EXPECT_EQ(ErrorOf([&] { rs.Fields("ProdGrp").GetValue(); }), "No current record.");
        // The columns are known even though there is no row to read them from.
        EXPECT_EQ(rs.Fields().Count(), 6);
        rs.AddNew();
        rs.Fields("Account").SetValue(account);
        rs.Fields("ProdGrp").SetValue(std::string("NEW-") + account);
        rs.Update();
        EXPECT_TRUE(rs.Eof());
        // Update leaves the recordset at Eof, so the added row has to be made current through its
        // bookmark before it can be read or edited.
        rs.SetBookmark(rs.LastModified());
        EXPECT_EQ(rs.Fields("ProdGrp").GetValue(), Value(std::string("NEW-") + account));
        rs.Edit();
        rs.Fields("Descr").SetValue("added");
        rs.Update();
        // The bookmarked row has no successor in this recordset, so one move leads back to Eof,
        // even for ACME where the query itself matches other rows.
        rs.MoveNext();
        EXPECT_TRUE(rs.Eof());
    }
    // The fixture's own products hold rowids 1 to 3, so this condition leaves just the rows added
    // above.
    EXPECT_EQ(rows("SELECT Account, ProdGrp, Descr FROM cProdgrp WHERE rowid > 3 ORDER BY rowid"),
              (std::vector<std::vector<Value>>{{"ACME", "NEW-ACME", "added"},
                                               {"NONE", "NEW-NONE", "added"}}));

    // The first query names a table that does not exist, the second a table without an Account
    // column. Opening for appending must still report both, although it shows none of the query's
    // rows.
    for (const char* sql : {"select * from cNoSuchTable where ucase(Account) = ucase(?)",
                            "select * from k where ucase(Account) = ucase(?)"}) {
        SCOPED_TRACE(sql);
        const std::string whole = ErrorOf([&] { db.OpenRecordset(sql, {"ACME"}); });
        // Two empty texts would also compare equal below, so there has to be an error here first.
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(
            ErrorOf([&] { db.OpenRecordset(sql, {"ACME"}, db::RecordsetOption::AppendOnly); }),
            whole);
    }
}

// Lookup ignores case, but Name() gives the spelling of the table's declaration, whatever the
// query used. With six columns the valid positions are 0 to 5, so 6 and -1 test both edges.
TEST_F(RecordsetTest, FieldsComeInTableOrderAndAreFoundByNameInAnyCase) {
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset("SELECT * FROM CPRODGRP");
    auto fields = rs.Fields();
    std::vector<std::string> names;
    for (int i = 0; i < fields.Count(); ++i) names.push_back(fields.Item(i).Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Account", "opstatus", "LUseDate", "LastUser",
                                               "ProdGrp", "Descr"}));
    EXPECT_EQ(rs.Fields("prodgrp").GetValue(), Value("PG1"));
    EXPECT_EQ(rs.Fields("PRODGRP").Name(), "ProdGrp");
    EXPECT_EQ(ErrorOf([&] { rs.Fields("ProdCode"); }),
              "Item not found in this collection: 'ProdCode'");
    EXPECT_EQ(ErrorOf([&] { rs.Fields(6); }), "Item not found in this collection: position 6");
    EXPECT_EQ(ErrorOf([&] { rs.Fields(-1); }), "Item not found in this collection: position -1");

    // A column list gives those columns, named as the table declares them.
    auto some = db.OpenRecordset("select descr, [PRODGRP] from cProdgrp");
    // Positions follow the column list and not the table: Descr is the last column of the table
    // but is position 0 here.
    EXPECT_EQ(some.Fields().Count(), 2);
    EXPECT_EQ(some.Fields(0).Name(), "Descr");
    EXPECT_EQ(some.Fields(1).Name(), "ProdGrp");
    // A recordset of only some columns can still be edited; the save reaches the first row, PG1,
    // which was current from the open.
    some.Edit();
    some.Fields("Descr").SetValue("Toasters, new");
    some.Update();
    EXPECT_EQ(rows("SELECT Descr FROM cProdgrp WHERE ProdGrp = 'PG1'")[0][0],
              Value("Toasters, new"));
}

TEST_F(RecordsetTest, AFieldTakesTheValueOfAnotherRecordsetsField) {
    auto db = OpenDb(path);
    auto source = db.OpenRecordset(kProducts, {"OTHER"});
    // Matches no row on purpose: adding needs no current row in the target.
    auto target = db.OpenRecordset(kProducts, {"NONE"});
    target.AddNew();
    for (int i = 0; i < target.Fields().Count(); ++i) {
        auto f = target.Fields(i);
        f.SetValue(source.Fields(f.Name()));
    }
    // Has to come after the loop, which copies Account as well and would put OTHER back.
    target.Fields("Account").SetValue("New");
    target.Update();
    EXPECT_EQ(rows("SELECT * FROM cProdgrp WHERE Account = 'New'"),
              (std::vector<std::vector<Value>>{{"New", " ", "01012020", "bob", "PG9", "Irons"}}));

    // From a recordset without a current row: no value to copy.
    source.MoveNext();
    // The target gets a pending row again, so the error can only come from the source, whose
    // single row has been passed.
    target.AddNew();
    EXPECT_EQ(ErrorOf([&] { target.Fields(0).SetValue(source.Fields(0)); }), "No current record.");
}

TEST_F(RecordsetTest, ARowDeletedSinceOpeningReadsAsDeleted) {
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset("select * from cProdgrp");
    ExecSql(path, "DELETE FROM cProdgrp WHERE ProdGrp = 'PG2'");
    EXPECT_EQ(rs.RecordCount(), 3);  // membership as it was at the open
    // The deleted row keeps its place in the walk. The recordset stops on it, reading or editing
    // it fails, and the next move goes on to PG9.
    rs.MoveNext();
    EXPECT_FALSE(rs.Eof());
    EXPECT_EQ(ErrorOf([&] { rs.Fields("ProdGrp").GetValue(); }), "Record is deleted.");
    EXPECT_EQ(ErrorOf([&] { rs.Edit(); }), "Record is deleted.");
    rs.MoveNext();
    EXPECT_EQ(rs.Fields("ProdGrp").GetValue(), Value("PG9"));

    // Deleted between Edit and Update: the save fails and changes nothing.
    rs.Edit();
    rs.Fields("Descr").SetValue("x");
    ExecSql(path, "DELETE FROM cProdgrp WHERE ProdGrp = 'PG9'");
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }), "Record is deleted.");
    // Only PG1 is left of the three, so the failed save did not put PG9 back as a new row.
    EXPECT_EQ(rows("SELECT count(*) FROM cProdgrp")[0][0], Value(1));
}

// A query without an order of its own walks the rows in the order they were added, also when
// the engine could find them through an index that holds them sorted (a smaller scan).
TEST_F(RecordsetTest, WithoutAnOrderRowsComeInTheOrderTheyWereAdded) {
    // Inserted as M3, M1, M2, so that the order of adding differs from the sorted order and a walk
    // through a sorted index would show.
    ExecSql(path,
            "INSERT INTO cManufac (Account, ManuCode) VALUES ('A', 'M3'), ('A', 'M1'), "
            "('B', 'M2');");
    auto db = OpenDb(path);
    const struct {
        const char* sql;
        std::vector<std::string> walk;
    } cases[] = {{"select * from cManufac", {"M3", "M1", "M2"}},
                 {"select ManuCode from cManufac", {"M3", "M1", "M2"}},
                 {"select * from cManufac where ManuCode > 'M0'", {"M3", "M1", "M2"}},
                 {"select * from cManufac order by ManuCode", {"M1", "M2", "M3"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> walk;
        // Eof is tested before the first read, and the recordset lives only as long as the loop,
        // so each query starts with a new one.
        for (auto rs = db.OpenRecordset(c.sql); !rs.Eof(); rs.MoveNext())
            walk.push_back(rs.Fields("ManuCode").GetValue().text());
        EXPECT_EQ(walk, c.walk);
    }
}

TEST_F(RecordsetTest, RowsAreReadAsTheRecordsetMoves) {
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset(kProducts, {"ACME"});
    // Changed after the open but before the recordset reaches PG2, so the new text shows that rows
    // are not all copied when the query is opened.
    ExecSql(path, "UPDATE cProdgrp SET Descr = 'changed' WHERE ProdGrp = 'PG2'");
    rs.MoveNext();
    EXPECT_EQ(rs.Fields("Descr").GetValue(), Value("changed"));
}

TEST_F(RecordsetTest, ClosingTheDatabaseClosesItsRecordsets) {
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset(kProducts, {"ACME"});
    // Taken while everything is open, to show that a field object held by a caller fails with an
    // error once the database is closed.
    auto field = rs.Fields("Descr");
    db.Close();
    EXPECT_FALSE(rs.isOpen());
    EXPECT_EQ(ErrorOf([&] { rs.MoveNext(); }), "Object is closed.");
    EXPECT_EQ(ErrorOf([&] { field.GetValue(); }), "Object is closed.");
    EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }), "Object is closed.");
    rs.Close();  // closing again does nothing

    // The second half closes just the recordset. Its database stays open, yet even the count is
    // refused.
    auto db2 = OpenDb(path);
    auto rs2 = db2.OpenRecordset(kProducts, {"ACME"});
    rs2.Close();
    EXPECT_EQ(ErrorOf([&] { rs2.RecordCount(); }), "Object is closed.");
}

// Every kind of value goes in and comes out byte for byte, through the layer and as the
// engine itself stores it; on a plain and on an encrypted file.
class ValueRoundTrip : public ::testing::TestWithParam<const char*> {};

// Column x is declared without a type, so the engine applies no conversion and a changed kind
// would be the layer's doing. The rows are read back twice: through a recordset, and by a direct
// query that also asks the engine for typeof.
TEST_P(ValueRoundTrip, ValuesKeepTheirKindAndBytes) {
    const std::string key = GetParam();
    TempDir dir;
    const std::string path = dir.file("values.mdb");
    ExecSql(path, "CREATE TABLE v (id INTEGER, x);", key);
    // Picked for what is easily lost: text with a zero byte inside, empty text beside an empty
    // blob, the limits of 64-bit integers, and bytes that are not valid UTF-8.
    const std::vector<Value> values = {
        Value(),
        Value(std::string("a\0b", 3)),
        Value(""),
        Value("Ünïcödé ✓"),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(0.1),
        Value(db::Blob{0x00, 0xFF, 0x00, 0x41}),
        Value(db::Blob{}),
    };
    {
        auto db = OpenDb(path, key);
        auto rs = db.OpenRecordset("select * from v");
        for (std::size_t i = 0; i < values.size(); ++i) {
            rs.AddNew();
            // The index is stored as id, so ordering by id returns the values in the order of the
            // list they are compared with.
            rs.Fields("id").SetValue(static_cast<int>(i));
            rs.Fields("x").SetValue(values[i]);
            rs.Update();
        }
        auto back = db.OpenRecordset("select x from v order by id");
        EXPECT_EQ(ColumnValues(back, "x"), values);
    }
    const auto raw = QueryRows(path, "SELECT x, typeof(x) FROM v ORDER BY id", key);
    const std::vector<Value> kinds =
        Texts({"null", "text", "text", "text", "integer", "integer", "real", "blob", "blob"});
    // Stops the test on a wrong row count, since the loop uses the same index for values and
    // kinds.
    ASSERT_EQ(raw.size(), values.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(raw[i][0], values[i]) << i;
        EXPECT_EQ(raw[i][1], kinds[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, ValueRoundTrip, ::testing::Values("", "k3y"),
                         [](const auto& info) {
                             // Tests the first character of the key: the empty string starts with
                             // its terminator and gives Plain, "k3y" gives Encrypted.
                             return std::string(info.param[0] ? "Encrypted" : "Plain");
                         });

// toText() converts numbers and blobs, while the typed accessors convert nothing: the text "1" is
// not an integer, and the integer 1 is not a real. Null is refused by text() and toText() alike
// and does not become an empty string.
TEST(Value, TypedAccessAndText) {
    EXPECT_EQ(Value(42).toText(), "42");
    EXPECT_EQ(Value(-7.25).toText(), "-7.25");
    EXPECT_EQ(Value(0.1).toText(), "0.1");
    EXPECT_EQ(Value(db::Blob{'a', 0, 'b'}).toText(), std::string("a\0b", 3));
    EXPECT_EQ(ErrorOf([] { Value().toText(); }), "Invalid use of Null");
    EXPECT_EQ(ErrorOf([] { Value().text(); }), "Invalid use of Null");
    EXPECT_NE(ErrorOf([] { Value("1").integer(); }).find("Type mismatch"), std::string::npos);
    EXPECT_NE(ErrorOf([] { Value(1).real(); }).find("Type mismatch"), std::string::npos);
    EXPECT_NE(ErrorOf([] { Value(1.0).blob(); }).find("Type mismatch"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::test
