// Table definitions: listing, refreshing, dropping and creating tables, the field types read
// from the file, and the zero-length rule of text fields.
#include "DbTestHelpers.h"
#include "db/TableDefs.h"

namespace kelvane::test {
namespace {

using db::Value;
using db::FieldType::Text;

// Checks a database's table definitions against the file itself. Tests change tables through the
// layer's list and look at the result through a separate writer or query on the same path, or
// change the file from outside and see when the list notices. A new table goes through a fixed
// sequence: CreateTableDef, CreateField and Append for its fields, then Append on the list, which
// creates it in the file. The zero-length rule is tried through both the layer and the outside
// writer, as it has to hold for each. The helper below gives the names in list order, so tests can
// compare order as well as content.
std::vector<std::string> tableNames(db::TableDefList& defs) {
    std::vector<std::string> names;
    for (int i = 0; i < defs.Count(); ++i) names.push_back(defs.Item(i).Name());
    return names;
}

class TableDefsTest : public ::testing::Test {
protected:
    // The tables are not created in alphabetical order, so a sorted list would be noticed.
    // AUTOINCREMENT makes the engine keep a table of its own, which the listing test expects not
    // to see.
    void SetUp() override {
        ExecSql(path,
                "CREATE TABLE zeta (a TEXT);"
                "CREATE TABLE alpha (id INTEGER PRIMARY KEY AUTOINCREMENT, b TEXT);"
                "INSERT INTO alpha (b) VALUES ('x');"
                "CREATE TABLE cSetSea2 (Account TEXT COLLATE NOCASE, SeaNo INTEGER,"
                " Tagger TEXT COLLATE NOCASE);");
    }
    // Runs `sql` through a writer of its own, not the layer; the error text, or "" when it ran.
    std::string rawWrite(const std::string& sql) {
        try {
            ExecSql(path, sql);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Declared ahead of path, whose initialiser calls it.
    TempDir dir;
    std::string path = dir.file("db.mdb");
};

TEST_F(TableDefsTest, ListsTheFilesTablesInCreationOrderAndRefreshes) {
    auto db = OpenDb(path);
    // Held by reference: the later Refresh updates this same list, and no new one has to be
    // fetched.
    auto& defs = db.TableDefs();
    // The engine's own table for AUTOINCREMENT is left out.
    EXPECT_EQ(tableNames(defs), (std::vector<std::string>{"zeta", "alpha", "cSetSea2"}));
    ExecSql(path, "CREATE TABLE later (c TEXT); DROP TABLE zeta;");
    EXPECT_EQ(defs.Count(), 3);  // as read, until refreshed
    defs.Refresh();
    EXPECT_EQ(tableNames(defs), (std::vector<std::string>{"alpha", "cSetSea2", "later"}));
    // A name is found in any letter case, and the definition answers with the spelling used in the
    // file.
    EXPECT_EQ(defs.Item("CSETSEA2").Name(), "cSetSea2");
    EXPECT_EQ(ErrorOf([&] { defs.Item("zeta"); }), "Item not found in this collection: 'zeta'");
    EXPECT_EQ(ErrorOf([&] { defs.Item(3); }), "Item not found in this collection: position 3");
}

TEST_F(TableDefsTest, DeleteDropsTheTableWithItsRows) {
    auto db = OpenDb(path);
    auto& defs = db.TableDefs();
    auto rs = db.OpenRecordset("select * from alpha");  // open on the table, between calls
    // The open recordset does not block the drop, and the list loses the entry without a Refresh.
    defs.Delete("ALPHA");
    EXPECT_EQ(tableNames(defs), (std::vector<std::string>{"zeta", "cSetSea2"}));
    EXPECT_TRUE(QueryRows(path, "SELECT name FROM sqlite_master WHERE name = 'alpha'").empty());
    // The list no longer has the table, and the error is the engine's own text rather than the
    // collection's "Item not found".
    EXPECT_EQ(ErrorOf([&] { defs.Delete("alpha"); }), "no such table: alpha");
    // The recordset outlives its table, but its next move goes to the file and fails there.
    EXPECT_EQ(ErrorOf([&] { rs.MoveFirst(); }), "no such table: alpha");
}

// Re-creating a work table as a run does: walk for the exact name, drop it, create it anew.
TEST_F(TableDefsTest, WorkTableIsRecreatedEmptyWithOneCaseInsensitiveTextColumn) {
    // The first run finds no such table and creates it; the second finds the one left by the
    // first, with three rows in it, and must drop it. Both runs open the same file.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto db = OpenDb(path);
        auto& defs = db.TableDefs();
        defs.Refresh();
        for (int i = 0; i < defs.Count(); ++i) {
            if (defs.Item(i).Name() == "AccountTransfer") {
                defs.Delete("AccountTransfer");
                // Delete takes the entry out of the list being walked, so the loop must not go on
                // with its old index.
                break;
            }
        }
        auto def = db.CreateTableDef("AccountTransfer");
        def.Fields().Append(def.CreateField("Paragraph", Text));
        defs.Append(def);
        EXPECT_EQ(defs.Item("AccountTransfer").Fields().Item("paragraph").Name(), "Paragraph");
        // Once appended, the definition describes a table that exists, and adding a field to it is
        // refused instead of being silently left out of the file.
        EXPECT_EQ(ErrorOf([&] { def.Fields().Append(def.CreateField("More", Text)); }),
                  "Field 'More' cannot be appended: table 'AccountTransfer' is already in the "
                  "database.");
        auto rs = db.OpenRecordset("select * from AccountTransfer");
        EXPECT_EQ(rs.RecordCount(), 0);
        // Mixed case on purpose: ignoring case they sort as A, b, C, while a bytewise order would
        // give A, C, b.
        for (const char* p : {"b", "A", "C"}) {
            rs.AddNew();
            rs.Fields("Paragraph").SetValue(p);
            rs.Update();
        }
    }
    // Three rows and not six: those of the first run went with the dropped table.
    EXPECT_EQ(RawColumn(path, "SELECT Paragraph FROM AccountTransfer ORDER BY Paragraph"),
              Texts({"A", "b", "C"}));
}

TEST_F(TableDefsTest, ANameTakenInAnotherLetterCaseCannotBeAppended) {
    ExecSql(path, "CREATE TABLE ACCOUNTTRANSFER (x TEXT);");
    auto db = OpenDb(path);
    auto& defs = db.TableDefs();
    // Repeats the exact-name walk used to recreate a work table. It misses ACCOUNTTRANSFER, so
    // nothing is dropped, and the engine, which ignores case in table names, then refuses the new
    // one.
    bool exact = false;
    for (int i = 0; i < defs.Count(); ++i)
        exact = exact || defs.Item(i).Name() == "AccountTransfer";
    EXPECT_FALSE(exact);
    auto def = db.CreateTableDef("AccountTransfer");
    def.Fields().Append(def.CreateField("Paragraph", Text));
    EXPECT_EQ(ErrorOf([&] { defs.Append(def); }), "table \"AccountTransfer\" already exists");
    auto empty = db.CreateTableDef("NoFields");
    EXPECT_EQ(ErrorOf([&] { defs.Append(empty); }),
              "No field defined--cannot append TableDef or Index.");
    // An unknown type is refused when the field is created, before any table is involved.
    EXPECT_NE(ErrorOf([&] { def.CreateField("Bad", 99); }).find("Invalid field data type 99"),
              std::string::npos);
}

TEST_F(TableDefsTest, FieldTypesComeFromTheDeclarations) {
    // Covers several spellings of one type (INT and INTEGER both read as Long), a column with no
    // type and one with an unknown type name; the last two read as Text.
    ExecSql(path,
            "CREATE TABLE types (t TEXT, v VARCHAR(50), c CHAR(3), i INTEGER, n INT,"
            " s SMALLINT, r REAL, d DOUBLE, f FLOAT, b BLOB, m MEMO, yn BOOLEAN, dt DATE,"
            " dtt DATETIME, none, odd WHATEVER);");
    struct Case {
        const char* field;
        int type;
        // Set only where the declaration gives a length, as VARCHAR(50) does; a plain TEXT has no
        // size, which is not the same as 0.
        std::optional<int> size;
    };
    const Case cases[] = {
        {"t", Text, std::nullopt},
        {"v", Text, 50},
        {"c", Text, 3},
        {"i", db::FieldType::Long, std::nullopt},
        {"n", db::FieldType::Long, std::nullopt},
        {"s", db::FieldType::Integer, std::nullopt},
        {"r", db::FieldType::Double, std::nullopt},
        {"d", db::FieldType::Double, std::nullopt},
        {"f", db::FieldType::Double, std::nullopt},
        {"b", db::FieldType::LongBinary, std::nullopt},
        {"m", db::FieldType::Memo, std::nullopt},
        {"yn", db::FieldType::Boolean, std::nullopt},
        {"dt", db::FieldType::Date, std::nullopt},
        {"dtt", db::FieldType::Date, std::nullopt},
        {"none", Text, std::nullopt},
        {"odd", Text, std::nullopt},
    };
    auto db = OpenDb(path);
    auto& fields = db.TableDefs().Item("types").Fields();
    // The cases are listed in column order and used by position below, so a different count has to
    // end the test here.
    ASSERT_EQ(fields.Count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < fields.Count(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.field);
        EXPECT_EQ(fields.Item(i).Name(), c.field);
        EXPECT_EQ(fields.Item(i).Type(), c.type);
        EXPECT_EQ(fields.Item(i).Size(), c.size);
    }

    // Fields made through the layer read back as made.
    auto def = db.CreateTableDef("made");
    for (const Case& c : cases) def.Fields().Append(def.CreateField(c.field, c.type, c.size));
    db.TableDefs().Append(def);
    // Makes the list read the new table from the file, so the comparison covers what was stored
    // and not the definition still in memory.
    db.TableDefs().Refresh();
    auto& made = db.TableDefs().Item("made").Fields();
    for (int i = 0; i < made.Count(); ++i) {
        EXPECT_EQ(made.Item(i).Type(), cases[i].type) << cases[i].field;
        EXPECT_EQ(made.Item(i).Size(), cases[i].size) << cases[i].field;
    }
}

TEST_F(TableDefsTest, ZeroLengthIsAllowedInOutsideTablesAndRefusedInFieldsMadeHere) {
    auto db = OpenDb(path);
    EXPECT_TRUE(db.TableDefs().Item("cSetSea2").Fields().Item("Tagger").AllowZeroLength());
    // Shows that the reported setting matches the file: the outside writer can store the empty
    // text.
    EXPECT_EQ(rawWrite("INSERT INTO cSetSea2 VALUES ('A', 1, '')"), "");

    auto def = db.CreateTableDef("made");
    def.Fields().Append(def.CreateField("Paragraph", Text));
    def.Fields().Append(def.CreateField("Memo", db::FieldType::Memo));
    auto relaxed = def.CreateField("Relaxed", Text, 10);
    // Fields created through the layer start with zero length refused, the opposite of those in
    // tables made elsewhere.
    EXPECT_FALSE(relaxed.AllowZeroLength());
    relaxed.SetAllowZeroLength(true);  // before the table exists: only the definition changes
    def.Fields().Append(relaxed);
    def.Fields().Append(def.CreateField("Count", db::FieldType::Long));
    EXPECT_FALSE(def.Fields().Item("Paragraph").AllowZeroLength());
    db.TableDefs().Append(def);

    auto& fields = db.TableDefs().Item("made").Fields();
    EXPECT_FALSE(fields.Item("Paragraph").AllowZeroLength());
    EXPECT_FALSE(fields.Item("Memo").AllowZeroLength());
    EXPECT_TRUE(fields.Item("Relaxed").AllowZeroLength());
    // A number field also answers false, but for it the setting cannot be turned on.
    EXPECT_FALSE(fields.Item("Count").AllowZeroLength());
    EXPECT_NE(
        ErrorOf([&] { fields.Item("Count").SetAllowZeroLength(true); }).find("not a text field"),
        std::string::npos);

    // Enforced for every writer: the layer and a writer of its own.
    const std::string refused = "Field 'made.Paragraph' cannot be a zero-length string.";
    auto rs = db.OpenRecordset("select * from made");
    rs.AddNew();
    rs.Fields("Paragraph").SetValue("");
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }), refused);
    EXPECT_NE(rawWrite("INSERT INTO made (Paragraph) VALUES ('')").find(refused),
              std::string::npos);
    EXPECT_EQ(rawWrite("INSERT INTO made (Paragraph, Relaxed) VALUES ('p', '')"), "");
    // Null is not a zero-length string, so the rule lets it through.
    EXPECT_EQ(rawWrite("INSERT INTO made (Paragraph) VALUES (NULL)"), "");
    // The rule covers changes to existing rows as well as inserts.
    EXPECT_NE(rawWrite("UPDATE made SET Paragraph = ''").find(refused), std::string::npos);
    EXPECT_NE(rawWrite("INSERT INTO made (Paragraph, Memo) VALUES ('p', '')")
                  .find("Field 'made.Memo' cannot be a zero-length string."),
              std::string::npos);
    // The two rows are the accepted inserts, ('p', '') and the Null one; no refused write left
    // anything behind.
    EXPECT_EQ(RawColumn(path, "SELECT count(*) FROM made"), std::vector<Value>{Value(2)});
}

// Opens the database three times: to forbid zero length, to find it still forbidden and allow it
// again, and to find it allowed. Each step must therefore be read from the file and not remembered
// by the previous handle.
TEST_F(TableDefsTest, AllowZeroLengthIsStoredAtOnceAndKeptAfterReopening) {
    {
        auto db = OpenDb(path);
        db.TableDefs().Item("cSetSea2").Fields().Item("tagger").SetAllowZeroLength(false);
        // In the file at once, for a writer of its own, with the layer's handle still open.
        EXPECT_NE(rawWrite("INSERT INTO cSetSea2 VALUES ('A', 1, '')")
                      .find("Field 'cSetSea2.Tagger' cannot be a zero-length string."),
                  std::string::npos);
    }
    {
        auto db = OpenDb(path);
        auto& tagger = db.TableDefs().Item("cSetSea2").Fields().Item("Tagger");
        EXPECT_FALSE(tagger.AllowZeroLength());
        tagger.SetAllowZeroLength(true);
        tagger.SetAllowZeroLength(true);  // again: nothing changes
        EXPECT_TRUE(tagger.AllowZeroLength());
    }
    auto db = OpenDb(path);
    EXPECT_TRUE(db.TableDefs().Item("cSetSea2").Fields().Item("Tagger").AllowZeroLength());
    EXPECT_EQ(rawWrite("INSERT INTO cSetSea2 VALUES ('A', 1, '')"), "");
    // Allowing zero length again must leave no trigger behind in the file, even though it was set
    // twice.
    EXPECT_TRUE(QueryRows(path, "SELECT name FROM sqlite_master WHERE type = 'trigger'").empty());
}

TEST_F(TableDefsTest, ZeroLengthRuleOnNamesWithQuotesAndGoneWithItsTable) {
    // With the doubled quotes undone, the table is O'Neil "T" and its column it's "x". The names
    // hold both kinds of quote because one would end an SQL string and the other a quoted
    // identifier if they were not escaped.
    ExecSql(path, "CREATE TABLE \"O'Neil \"\"T\"\"\" (\"it's \"\"x\"\"\" TEXT);");
    auto db = OpenDb(path);
    auto& defs = db.TableDefs();
    auto& field = defs.Item("O'Neil \"T\"").Fields().Item(0);
    field.SetAllowZeroLength(false);
    EXPECT_FALSE(field.AllowZeroLength());
    EXPECT_NE(rawWrite("INSERT INTO \"O'Neil \"\"T\"\"\" VALUES ('')")
                  .find("Field 'O'Neil \"T\".it's \"x\"' cannot be a zero-length string."),
              std::string::npos);
    // Dropping the table must also remove what enforced its rule, which the search for triggers
    // confirms.
    defs.Delete("O'Neil \"T\"");
    EXPECT_TRUE(QueryRows(path, "SELECT name FROM sqlite_master WHERE type = 'trigger'").empty());
}

TEST_F(TableDefsTest, DefinitionsOfAClosedDatabaseFail) {
    auto db = OpenDb(path);
    // Taken before the close and used after it: a definition the caller still holds must report
    // the closed database when it is changed.
    auto& tagger = db.TableDefs().Item("cSetSea2").Fields().Item("Tagger");
    db.Close();
    EXPECT_EQ(ErrorOf([&] { tagger.SetAllowZeroLength(true); }), "Object is closed.");
    EXPECT_EQ(ErrorOf([&] { db.CreateTableDef("x"); }), "Object is closed.");
}

}  // namespace
}  // namespace kelvane::test
