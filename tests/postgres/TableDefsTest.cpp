/*
 * Exercises the table definition functions against a live PostgreSQL session: tables are made
 * either by CreateTable or by plain SQL, then read back through ReadTableDefs and compared field
 * by field. The two routes differ in what comes back, since CreateTable adds a hidden key when
 * given none and plain SQL does not. The later tests change a table's zero-length rule or drop the
 * table, and confirm the result by both the catalogue and real queries.
 */
#include <gtest/gtest.h>

#include "PgFixture.h"
#include "db/Error.h"
#include "db/TableDefs.h"
#include "db/postgres/PgTableDefs.h"

namespace kelvane::test {
namespace {

using db::Error;
using db::Value;
using namespace db::postgres;
namespace FieldType = db::FieldType;

using PgTableDefsTest = PgTest;

// The result refers into the caller's vector, so that vector must outlive it. Names match by exact
// case, and a missing table throws, which fails the test at once.
const PgTable& Find(const std::vector<PgTable>& tables, const std::string& name) {
    for (const PgTable& t : tables) {
        if (t.name == name) return t;
    }
    throw std::runtime_error("no table " + name);
}

TEST_F(PgTableDefsTest, EveryFieldTypeComesBackAsItWasMade) {
    const auto session = open();
    const std::vector<PgField> fields = {
        {"Flag", FieldType::Boolean, {}, false}, {"Small", FieldType::Integer, {}, false},
        {"Count", FieldType::Long, {}, false},   {"Price", FieldType::Double, {}, false},
        {"When", FieldType::Date, {}, false},    {"Code", FieldType::Text, 12, true},
        {"Free", FieldType::Text, {}, false},    {"Raw", FieldType::LongBinary, {}, false},
        {"Notes", FieldType::Memo, {}, true},
    };
    CreateTable(*session, "Mixed Case", fields);
    CreateTable(*session, "second", {{"A", FieldType::Text, {}, true}}, {"A"});

    const std::vector<PgTable> tables = ReadTableDefs(*session);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].name, "Mixed Case");  // creation order
    EXPECT_EQ(tables[1].name, "second");
    const PgTable& t = tables[0];
    // Stops the test on a mismatch, because the loop below indexes both lists by position.
    ASSERT_EQ(t.fields.size(), fields.size()) << "the hidden key is left out";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(t.fields[i].name, fields[i].name);
        EXPECT_EQ(t.fields[i].type, fields[i].type) << fields[i].name;
        EXPECT_EQ(t.fields[i].size, fields[i].size) << fields[i].name;
        // The zero-length flag is expected on text and memo fields alone; here "Code" and "Notes"
        // come back true and "Free" false.
        const bool text = fields[i].type == FieldType::Text || fields[i].type == FieldType::Memo;
        EXPECT_EQ(t.fields[i].allowZeroLength, text && fields[i].allowZeroLength) << fields[i].name;
    }
    EXPECT_EQ(t.primaryKey, (std::vector<std::string>{kHiddenKey}));
    EXPECT_EQ(tables[1].primaryKey, (std::vector<std::string>{"A"}));
}

TEST_F(PgTableDefsTest, TablesMadeElsewhereReadByTheirTypes) {
    Sql("CREATE TABLE \"cSetSea2\" (\"Account\" text, \"SeaNo\" integer, \"Tagger\" "
        "varchar(30), big bigint, n numeric(8,2), d date, c char(3))");
    const auto session = open();
    const std::vector<PgTable> tables = ReadTableDefs(*session);
    const PgTable& t = Find(tables, "cSetSea2");
    // Expected type and size in column order: bigint narrows to Long and numeric(8,2) to Double
    // without a size, while varchar(30) and char(3) keep their lengths as Text.
    const std::vector<std::pair<int, std::optional<int>>> want = {
        {FieldType::Text, {}}, {FieldType::Long, {}},   {FieldType::Text, 30},
        {FieldType::Long, {}}, {FieldType::Double, {}}, {FieldType::Date, {}},
        {FieldType::Text, 3}};
    ASSERT_EQ(t.fields.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(t.fields[i].type, want[i].first) << t.fields[i].name;
        EXPECT_EQ(t.fields[i].size, want[i].second) << t.fields[i].name;
    }
    // Made without the constraint: accepts the empty text.
    EXPECT_TRUE(t.fields[2].allowZeroLength);
    // Plain SQL declared no key, so no hidden one is reported either.
    EXPECT_TRUE(t.primaryKey.empty());
}

TEST_F(PgTableDefsTest, ZeroLengthRuleIsANamedCheckConstraint) {
    // PostgreSQL cuts identifiers at 63 bytes, so 60 characters fit as a column name but leave
    // just 3 for anything joined to it.
    const std::string longName(60, 'c');
    Sql("CREATE TABLE \"cSetSea2\" (\"Tagger\" text, \"" + longName + "\" text)");
    // This row already breaks the rule set below, so a constraint that checked existing rows could
    // not be added.
    Sql("INSERT INTO \"cSetSea2\" VALUES ('', '')");
    const auto session = open();
    for (const std::string& column : {std::string("Tagger"), longName}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(ZeroLengthAllowed(*session, "cSetSea2", column));
        // Refusing keeps the rows already there, as the file engine's triggers do.
        SetZeroLengthAllowed(*session, "cSetSea2", column, false);
        SetZeroLengthAllowed(*session, "cSetSea2", column, false);  // twice is no fault
        EXPECT_FALSE(ZeroLengthAllowed(*session, "cSetSea2", column));
        EXPECT_FALSE(Find(ReadTableDefs(*session), "cSetSea2")
                         .fields[column == "Tagger" ? 0 : 1]
                         .allowZeroLength);
        try {
            session->query("insert into csetsea2 ([" + column + "]) values (?)", {Value("")});
            // Records the failure without throwing, so the handler below does not swallow it.
            ADD_FAILURE() << "the empty text went in";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), CodeOf(Fault::Constraint));
            if (column == "Tagger") {
                EXPECT_STREQ(e.what(), "Field 'cSetSea2.Tagger' cannot be a zero-length string.");
            }
        }
        session->query("insert into csetsea2 ([" + column + "]) values (?)", {Value("x")});
        SetZeroLengthAllowed(*session, "cSetSea2", column, true);
        EXPECT_TRUE(ZeroLengthAllowed(*session, "cSetSea2", column));
        session->query("insert into csetsea2 ([" + column + "]) values (?)", {Value("")});
    }
    // One starting row plus two accepted inserts, "x" and the empty text, for each of two columns:
    // 1 + 2 * 2 = 5. A refused insert adds nothing.
    EXPECT_EQ(Rows("SELECT count(*) FROM \"cSetSea2\"")[0][0], "5");
}

TEST_F(PgTableDefsTest, DropTableRemovesItFromTheCatalogue) {
    const auto session = open();
    CreateTable(*session, "AccountTransfer", {{"Paragraph", FieldType::Text, {}, true}});
    EXPECT_EQ(session->query("select * from accounttransfer").rows(), 0);
    DropTable(*session, "AccountTransfer");
    EXPECT_TRUE(ReadTableDefs(*session).empty());
    // Reusing the name would fail if the drop had left the table behind.
    CreateTable(*session, "AccountTransfer", {{"Paragraph", FieldType::Text, {}, true}});
    // "Paragraph" plus the hidden key, which a plain select does show although ReadTableDefs
    // leaves it out of the fields.
    EXPECT_EQ(session->query("select * from accounttransfer").columns(), 2);
}

}  // namespace
}  // namespace kelvane::test
