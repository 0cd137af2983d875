// PgKeyedRows reads the rows of a walk a window at a time: these tests walk across the
// windows' borders, seek in and out of them, save through the recordset and change the table
// from another connection between reads.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PgFixture.h"
#include "db/Error.h"
#include "db/TableSelect.h"
#include "db/postgres/PgKeyedRows.h"
#include "db/postgres/PgTableDefs.h"

namespace kelvane::test {
namespace {

using db::Blob;
using db::Value;
using namespace db::postgres;

// More rows than several windows hold, the largest ones included.
constexpr long kRows = 3 * static_cast<long>(PgKeyedRows::kMostAhead) + 7;

class KeyedRowsAheadTest : public PgTest {
protected:
    // Goes from SQL text to an open walk: ParseTableSelect takes the text apart, then
    // PgKeyedRows::open gets the parts with the values for the ? marks. The column names it finds
    // are handed on only if the caller passes names.
    std::unique_ptr<PgKeyedRows> Open(const std::shared_ptr<PgSession>& session,
                                      const std::string& sql, const std::vector<Value>& params,
                                      std::vector<std::string>* names = nullptr) {
        const auto query = db::detail::ParseTableSelect(sql);
        EXPECT_TRUE(query) << sql;
        std::vector<std::string> found;
        auto rows = PgKeyedRows::open(session, *query, params, found);
        EXPECT_TRUE(rows) << sql;
        if (names) *names = std::move(found);
        return rows;
    }

    // The current row as texts, "NULL" for no value, as PgTest::Rows gives them.
    static std::vector<std::string> Texts(PgKeyedRows& rows) {
        // A row that can't be read gives the single text "(gone)", so a comparison with an
        // expected row fails with a readable message instead of showing stale values.
        std::vector<Value> row;
        if (!rows.read(row)) return {"(gone)"};
        std::vector<std::string> texts;
        for (const Value& v : row) texts.push_back(v.isNull() ? "NULL" : v.toText());
        return texts;
    }
};

// One shape of primary key to walk over. The test appends the FROM clause to fill, which therefore
// ends where its select list or expression ends.
struct KeyCase {
    const char* name;
    const char* create;   // a table t with a column v besides its key
    const char* fill;     // kRows rows, from generate_series g
    const char* columns;  // the columns of "select *" of t
};
// Found by GoogleTest through the parameter's namespace; without it a failure would print the
// struct as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class WalkTest : public KeyedRowsAheadTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(WalkTest, SeesEveryRowInTheQuerysOrderAndWhereverItSeeks) {
    const KeyCase& c = GetParam();
    const auto session = open();
    // Must come before the table is created: the caseblind_varchar case names this collation in
    // its CREATE TABLE.
    EnsureNoCaseCollation(*session);
    Sql(c.create);
    Sql(std::string(c.fill) + " FROM generate_series(1, " + std::to_string(kRows) + ") g");
    // No v equals 'x', so the condition drops no row but still sends a parameter through every
    // read. The order is by v, not by the key, so the walk can't pass by following key order.
    const std::string where = " where v <> ? order by v desc";
    const auto expected =
        Rows(std::string("SELECT ") + c.columns + " FROM t WHERE v <> 'x'" + " ORDER BY v DESC");
    ASSERT_EQ(static_cast<long>(expected.size()), kRows);

    // The zero padding in v makes text order match number order: 'v000010' sorts after 'v000009',
    // where 'v10' would sort before 'v9'. Descending, place 0 is therefore the row made from the
    // highest g.
    auto rows = Open(session, "select * from t" + where, {Value("x")});
    ASSERT_EQ(rows->count(), kRows);
    long place = 0;
    for (rows->first(); !rows->atEnd(); rows->next(), ++place) {
        ASSERT_EQ(Texts(*rows), expected[static_cast<std::size_t>(place)]) << "at " << place;
    }
    EXPECT_EQ(place, kRows);

    // Back, forth, to a neighbour and to the last row: each read finds its own row.
    for (const long at : {kRows - 1, 0L, kRows / 2, kRows / 2 + 1, 40L, 39L, kRows - 2, 1L}) {
        rows->seek(at);
        EXPECT_EQ(Texts(*rows), expected[static_cast<std::size_t>(at)]) << "at " << at;
    }
}

// The text keys hold commas, spaces and braces, as in 'key, {1}'. In two_columns the key order (b,
// a) differs from the column order, and neither part is unique alone: g = 3, 4, 5 share b = 1 and
// differ in a, while g = 3 and 6 share 'acc0'. In hidden_key the select must leave out
// kelvane_rowid, which is why only v is expected.
INSTANTIATE_TEST_SUITE_P(
    Keys, WalkTest,
    ::testing::Values(
        KeyCase{"integer", "CREATE TABLE t (k integer PRIMARY KEY, v text)",
                "INSERT INTO t SELECT g, 'v' || lpad(g::text, 6, '0')", "k, v"},
        KeyCase{"text", "CREATE TABLE t (k text PRIMARY KEY, v text)",
                "INSERT INTO t SELECT 'key, {' || g || '}', 'v' || lpad(g::text, 6, '0')", "k, v"},
        KeyCase{"caseblind_varchar",
                "CREATE TABLE t (k varchar(20) COLLATE kelvane_nocase PRIMARY KEY, v text)",
                "INSERT INTO t SELECT 'Key' || g, 'v' || lpad(g::text, 6, '0')", "k, v"},
        KeyCase{"two_columns", "CREATE TABLE t (a text, b bigint, v text, PRIMARY KEY (b, a))",
                "INSERT INTO t SELECT 'acc' || (g % 3), g / 3, 'v' || lpad(g::text, 6, '0')",
                "a, b, v"},
        KeyCase{"hidden_key",
                "CREATE TABLE t (v text, kelvane_rowid bigint GENERATED ALWAYS AS IDENTITY "
                "PRIMARY KEY)",
                "INSERT INTO t (v) SELECT 'v' || lpad(g::text, 6, '0')", "v"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Keys made of characters that have a meaning in array or row literals, plus the word NULL and the
// empty string. A key that is quoted wrongly on its way to the server would find no row, or
// another one.
TEST_F(KeyedRowsAheadTest, KeysOfAnyTextAndBytesAreFoundByTheirExactValue) {
    const std::vector<std::string> texts = {"quo\"te",
                                            "back\\slash",
                                            "a,b",
                                            "{brace}",
                                            "}",
                                            "{",
                                            "NULL",
                                            "null",
                                            "",
                                            " lead",
                                            "trail ",
                                            "\\x41",
                                            "\"",
                                            "\\",
                                            "a\"b\\c,{d}",
                                            "'single'",
                                            "tab\tx",
                                            "new\nline",
                                            "\xc3\xa9t\xc3\xa9",
                                            "(1,2)",
                                            "ARRAY[1]"};
    const std::vector<Blob> blobs = {
        {}, {0}, {'"'}, {'\\'}, {'{', ',', '}'}, {0xff, 0, 0x7f}, {'N', 'U', 'L', 'L'}};
    Sql("CREATE TABLE t (k text PRIMARY KEY, v integer)");
    Sql("CREATE TABLE b (k bytea PRIMARY KEY, v integer)");
    const auto session = open();
    // The values go as parameters, so the inserts need no quoting of their own. v is the index in
    // the list, which lets the walk ordered by v compare place i with texts[i].
    for (std::size_t i = 0; i < texts.size(); ++i)
        session->run("INSERT INTO t VALUES ($1, $2)", {Value(texts[i]), Value(std::int64_t(i))});
    for (std::size_t i = 0; i < blobs.size(); ++i)
        session->run("INSERT INTO b VALUES ($1, $2)", {Value(blobs[i]), Value(std::int64_t(i))});

    auto rows = Open(session, "select * from t order by v", {});
    ASSERT_EQ(rows->count(), static_cast<long>(texts.size()));
    std::vector<Value> row;
    std::size_t i = 0;
    for (rows->first(); !rows->atEnd(); rows->next(), ++i) {
        ASSERT_TRUE(rows->read(row)) << "key " << texts[i];
        EXPECT_EQ(row, (std::vector<Value>{Value(texts[i]), Value(std::int64_t(i))}));
    }
    // The same walk over bytea keys, among them an empty one and one with a zero byte inside,
    // which would cut the key short if it were handled as a C string.
    rows = Open(session, "select * from b order by v", {});
    ASSERT_EQ(rows->count(), static_cast<long>(blobs.size()));
    i = 0;
    for (rows->first(); !rows->atEnd(); rows->next(), ++i) {
        ASSERT_TRUE(rows->read(row)) << "blob " << i;
        EXPECT_EQ(row, (std::vector<Value>{Value(blobs[i]), Value(std::int64_t(i))}));
    }
}

// A row fetched together with others and the same row fetched alone must give equal values for
// each column type, NULLs included.
TEST_F(KeyedRowsAheadTest, RowsOfAWindowAreTheValuesARowReadAloneGives) {
    Sql("CREATE TABLE kinds (k integer PRIMARY KEY, b boolean, i bigint, r double precision, "
        "n numeric, s smallint, t text, d timestamp, x bytea, z varchar(5))");
    // 9007199254740993 is 2^53 + 1, which a double can't hold: if one of the two ways went through
    // a double, it would give ...992 and the rows would differ. Row 2 has empty text and bytes
    // where row 3 has NULL, two things easily mixed up.
    Sql("INSERT INTO kinds VALUES (1, true, 9007199254740993, 1.5, 2.25, 7, 'text', "
        "'2026-12-22 10:00:00', '\\x00ff', 'abc'), (2, false, -1, -0.0, 0, 0, '', "
        "'1999-01-01 00:00:00', '', ''), (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL)");
    const auto session = open();
    auto all = Open(session, "select * from kinds order by k", {});
    ASSERT_EQ(all->count(), 3);
    std::vector<Value> fromWindow, alone;
    std::int64_t k = 1;
    // The keys are 1 to 3 and the walk is ordered by k, so the counter is also the key of the
    // current row.
    for (all->first(); !all->atEnd(); all->next(), ++k) {
        ASSERT_TRUE(all->read(fromWindow));
        // A recordset of one row reads it by its key alone.
        auto one = Open(session, "select * from kinds where k = ?", {Value(k)});
        ASSERT_EQ(one->count(), 1);
        one->first();
        ASSERT_TRUE(one->read(alone));
        EXPECT_EQ(fromWindow, alone) << "row " << k;
    }
}

TEST_F(KeyedRowsAheadTest, ASaveThroughTheRecordsetIsReadBackAsTheTableHoldsIt) {
    Sql("CREATE TABLE t (k integer PRIMARY KEY, v text)");
    Sql("INSERT INTO t SELECT g, 'v' || g FROM generate_series(1, 100) g");
    // The table changes what it is given: a read must show the row as saved.
    Sql("CREATE FUNCTION mark() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN NEW.v := NEW.v || '' (saved)''; RETURN NEW; END'");
    // It fires on updates alone, and before the row is stored, so the text "(saved)" can reach a
    // read only from the server, not from the values passed to update.
    Sql("CREATE TRIGGER marker BEFORE UPDATE ON t FOR EACH ROW EXECUTE FUNCTION mark()");
    const auto session = open();
    auto rows = Open(session, "select * from t order by k", {});
    rows->first();
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"1", "v1"}));
    // Places count from 0 and keys from 1, so place 5 is the row with key 6.
    rows->seek(5);
    // The second list tells which columns to write. The key's flag is false, so its empty Value is
    // ignored and the row keeps key 6.
    ASSERT_TRUE(rows->update({Value(), Value("changed")}, {false, true}));
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"6", "changed (saved)"}));
    rows->next();
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"7", "v7"}));
    rows->seek(5);
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"6", "changed (saved)"}));

    // A new key: the row is read under it.
    rows->seek(7);
    // Place 7 held key 8. The row keeps its place under the new key, although ordering by k would
    // now put it last: the next row is still key 9.
    ASSERT_TRUE(rows->update({Value(1008), Value("moved")}, {true, true}));
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"1008", "moved (saved)"}));
    rows->next();
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"9", "v9"}));
    // A new key given as a text: the integer column takes it, and the other keys stay good.
    ASSERT_TRUE(rows->update({Value("2009"), Value("text key")}, {true, true}));
    // Read without a seek: after the save the walk still stands at place 8, now under key 2009.
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"2009", "text key (saved)"}));
    rows->seek(7);
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"1008", "moved (saved)"}));
    rows->seek(9);
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"10", "v10"}));

    // A row of a window read already, saved before the walk reaches it.
    rows->seek(85);
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"86", "v86"}));
    // The save is made without reading place 90 first. The read at 85 may already have fetched the
    // old row, so the walk below must show the saved text and not that copy.
    rows->seek(90);
    ASSERT_TRUE(rows->update({Value(), Value("early")}, {false, true}));
    for (rows->seek(85); !rows->atEnd(); rows->next()) {
        const auto texts = Texts(*rows);
        if (rows->position() == 90)
            EXPECT_EQ(texts, (std::vector<std::string>{"91", "early (saved)"}));
        else
            EXPECT_EQ(texts[1], "v" + texts[0]);
    }
    // Asks the table itself, apart from the recordset. Ordered by k the keys are 6, 91, 1008 and
    // 2009, so "early" comes before "moved".
    EXPECT_EQ(
        Rows("SELECT v FROM t WHERE k IN (6, 1008, 91, 2009) ORDER BY k"),
        (std::vector<std::vector<std::string>>{
            {"changed (saved)"}, {"early (saved)"}, {"moved (saved)"}, {"text key (saved)"}}));
}

TEST_F(KeyedRowsAheadTest, ARowDeletedElsewhereReadsAsGoneAndAnAddedOneUnderItsKeyIsFound) {
    Sql("CREATE TABLE t (k integer PRIMARY KEY, v text)");
    // Keys start at 0 here, so each row's place equals its key and the deleted keys can be
    // compared with places directly.
    Sql("INSERT INTO t SELECT g, 'v' || g FROM generate_series(0, " + std::to_string(kRows - 1) +
        ") g");
    const auto session = open();
    auto rows = Open(session, "select * from t order by k", {});
    // The places are fixed when the rows are opened: rows deleted afterwards keep theirs and read
    // as gone, and the walk doesn't close up over them.
    ASSERT_EQ(rows->count(), kRows);
    // Gone before the first read, in the first window and in a later one.
    Sql("DELETE FROM t WHERE k IN (3, 4, 700)");
    rows->first();
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"0", "v0"}));
    // Gone after the first window was read, in a window not read yet.
    Sql("DELETE FROM t WHERE k = " + std::to_string(kRows - 2));
    std::vector<long> gone;
    std::vector<Value> row;
    // Goes on from place 0, where the read above left it. A read that returns false doesn't end
    // the walk; next steps past the gone row like any other.
    for (; !rows->atEnd(); rows->next()) {
        if (!rows->read(row)) gone.push_back(static_cast<long>(rows->position()));
    }
    EXPECT_EQ(gone, (std::vector<long>{3, 4, 700, kRows - 2}));

    // Saving over a gone row fails as gone; a row added under its key is found at its place.
    rows->seek(3);
    EXPECT_FALSE(rows->read(row));
    // A gone row is reported by the return value false, not by an exception, and nothing is
    // written.
    EXPECT_FALSE(rows->update({Value(), Value("x")}, {false, true}));
    rows->seek(4);
    EXPECT_FALSE(rows->read(row));
    // Place 4 has just been read as gone, so the read after this insert must ask for the key again
    // rather than repeat that answer.
    rows->insert({Value(4), Value("again")}, {true, true});
    rows->seek(4);
    EXPECT_EQ(Texts(*rows), (std::vector<std::string>{"4", "again"}));
}

}  // namespace
}  // namespace kelvane::test
