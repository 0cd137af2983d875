// Queries in the engine's dialect: letter case in comparing, ordering and names, ucase,
// bracketed names, bound parameters, and which queries give updatable recordsets.
#include "DbTestHelpers.h"
#include "db/CaseFold.h"
#include "db/Database.h"

namespace kelvane::test {
namespace {

using db::Value;

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeComplaintDb(path,
                        "INSERT INTO ccaccnts (Account, opstatus) VALUES ('b',' ');"
                        "INSERT INTO ccaccnts (Account, opstatus) VALUES ('C',' ');"
                        "INSERT INTO ccaccnts (Account, opstatus) VALUES ('A',' ');"
                        "INSERT INTO ccaccnts (Account, opstatus) VALUES ('Gone','D');"
                        "INSERT INTO ccaccnts (Account, opstatus) VALUES ('O''Brien',' ');"
                        "INSERT INTO ccuser VALUES ('x1','B',' ','X');"
                        "INSERT INTO ccuser VALUES ('y1','A',' ','Y');"
                        "INSERT INTO ccuser VALUES ('z1','A','D','Z');");
    }
    TempDir dir;
    std::string path = dir.file("db.mdb");
};

TEST_F(QueryTest, TextOrdersAndComparesWithoutLetterCase) {
    auto db = OpenDb(path);
    auto accounts =
        db.OpenRecordset("Select account From ccaccnts  where opstatus=' ' order by account");
    EXPECT_EQ(ColumnValues(accounts, "Account"), Texts({"A", "b", "C", "O'Brien"}));
    auto users = db.OpenRecordset("Select userid From ccuser  where opstatus=' ' order by account");
    EXPECT_EQ(ColumnValues(users, "userid"), Texts({"y1", "x1"}));
    auto match = db.OpenRecordset("select * from ccaccnts where Account = 'c'");
    EXPECT_EQ(ColumnValues(match, "ACCOUNT"), Texts({"C"}));
}

TEST_F(QueryTest, BoundParametersCarryQuotesAndLetterCase) {
    auto db = OpenDb(path);
    const char* sql = "select * from ccaccnts where ucase(account) = ucase(?) and opstatus = ?";
    struct Case {
        const char* account;
        const char* status;
        std::vector<Value> found;
    };
    const Case cases[] = {
        {"o'brien", " ", Texts({"O'Brien"})},
        {"B", " ", Texts({"b"})},
        {"gone", "D", Texts({"Gone"})},
        {"gone", " ", {}},
        {"' or '1'='1", " ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        auto rs = db.OpenRecordset(sql, {c.account, c.status});
        EXPECT_EQ(ColumnValues(rs, "Account"), c.found);
    }
    EXPECT_EQ(ErrorOf([&] { db.OpenRecordset(sql, {"A"}); }), "Too few parameters. Expected 2.");
    EXPECT_EQ(ErrorOf([&] {
                  db.OpenRecordset(sql, {"A", " ", "x"});
              }),
              "Too many parameters. Expected 2.");
}

TEST_F(QueryTest, UcaseUpperCasesTextAndPassesNoValue) {
    struct Case {
        const char* name;
        Value in, out;
    };
    const Case cases[] = {
        {"ascii", "abc xyz", "ABC XYZ"},
        {"accents", "éàÿ straße", "ÉÀŸ STRAßE"},
        {"greek and cyrillic", "αβγ жук", "ΑΒΓ ЖУК"},
        {"invalid bytes pass",
         std::string("\xff"
                     "a\xc3",
                     3),
         std::string("\xff"
                     "A\xc3",
                     3)},
        {"embedded NUL", std::string("a\0b", 3), std::string("A\0B", 3)},
        {"empty", "", ""},
        {"no value", Value(), Value()},
        {"integer", 12, "12"},
        {"real", 1.5, "1.5"},
    };
    auto db = OpenDb(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rs = db.OpenRecordset("select ucase(?) as u", {c.in});
        EXPECT_EQ(rs.Fields("u").GetValue(), c.out);
        // The public fold is the same mapping, for code that matches texts outside a query.
        if (c.in.isText()) {
            EXPECT_EQ(Value(db::CaseFold(c.in.text())), c.out);
        }
    }
    // On a column that holds no value.
    auto rs = db.OpenRecordset("select ucase(CretDate) as u from ccaccnts where Account = 'A'");
    EXPECT_TRUE(rs.Fields(0).GetValue().isNull());
}

TEST_F(QueryTest, BracketedNamesWithSpacesAndQuotes) {
    ExecSql(path,
            "CREATE TABLE [Key Tab] ([Key Col] TEXT COLLATE NOCASE, \"we]ird\"\"\" TEXT);"
            "INSERT INTO [Key Tab] VALUES ('k1', 'w1');");
    struct Case {
        const char* name;
        const char* bracketed;
    };
    const Case names[] = {{"Key Col", "[Key Col]"}, {"we]ird\"", "\"we]ird\"\"\""}};
    for (const Case& c : names) EXPECT_EQ(db::BracketName(c.name), c.bracketed);

    auto db = OpenDb(path);
    auto rs = db.OpenRecordset("select * from [Key Tab] where " + db::BracketName("Key Col") +
                                   " = ? and " + db::BracketName("we]ird\"") + " = ?",
                               {"K1", "w1"});
    ASSERT_EQ(rs.RecordCount(), 1);
    EXPECT_EQ(rs.Fields("key col").GetValue(), Value("k1"));
    rs.AddNew();
    rs.Fields("Key Col").SetValue("k2");
    rs.Fields("we]ird\"").SetValue("w2");
    rs.Update();
    EXPECT_EQ(RawColumn(path, "SELECT \"we]ird\"\"\" FROM [Key Tab] ORDER BY rowid"),
              Texts({"w1", "w2"}));
}

TEST_F(QueryTest, OneTableQueriesAreUpdatableOthersAreReadOnlySnapshots) {
    ExecSql(path,
            "CREATE VIEW live AS SELECT * FROM ccaccnts WHERE opstatus = ' ';"
            "CREATE TABLE norowid (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID;"
            "INSERT INTO norowid VALUES ('a', 'b');");
    struct Case {
        const char* sql;
        bool updatable;
    };
    const Case cases[] = {
        {"select * from ccaccnts", true},
        {"SELECT * FROM \"ccaccnts\" WHERE opstatus = ' ' ORDER BY Account DESC", true},
        {"Select account From ccaccnts  where opstatus=' ' order by account", true},
        {"select account, opstatus from [ccaccnts] where account in (select account from ccuser)",
         true},
        {"select * from ccaccnts;", true},
        {"select count(*) from ccaccnts", false},
        {"select a.* from ccaccnts a", false},
        {"select * from ccaccnts, ccuser where ccaccnts.Account = ccuser.account", false},
        {"select * from ccaccnts join ccuser on ccaccnts.Account = ccuser.account", false},
        {"select distinct opstatus from ccaccnts", false},
        {"select opstatus from ccaccnts group by opstatus", false},
        {"select * from ccaccnts where opstatus = 'D' union select * from ccaccnts", false},
        {"select upper(account) from ccaccnts", false},
        {"select opstatus, account from ccaccnts order by 2 desc", false},
        {"select * from live", false},
        {"select * from norowid", false},
    };
    auto db = OpenDb(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto rs = db.OpenRecordset(c.sql);
        std::string raw = c.sql;
        if (raw.back() == ';') raw.pop_back();
        const auto expected = QueryRows(path, raw);
        ASSERT_EQ(rs.RecordCount(), static_cast<long>(expected.size()));
        std::size_t row = 0;
        for (; !rs.Eof(); rs.MoveNext(), ++row) {
            for (int i = 0; i < rs.Fields().Count(); ++i)
                EXPECT_EQ(rs.Fields(i).GetValue(), expected[row].at(static_cast<std::size_t>(i)));
        }
        const std::string refused = ErrorOf([&] {
            rs.AddNew();
            throw db::Error("added");
        });
        EXPECT_EQ(refused,
                  c.updatable ? "added" : "Cannot update. Database or object is read-only.");
    }
}

TEST_F(QueryTest, RowsWithGapsAndAnyOrderAreWalkedAsTheQueryOrdersThem) {
    ExecSql(path,
            "CREATE TABLE g (id INTEGER PRIMARY KEY, s TEXT COLLATE NOCASE);"
            "INSERT INTO g VALUES (1,'e'),(2,'D'),(3,'c'),(7,'B'),(8,'a'),(100,'F'),"
            "(-5,'z'),(9223372036854775807,'y');");
    auto db = OpenDb(path);
    for (const char* sql :
         {"select * from g", "select * from g order by s",
          "select * from g where id > 1 order by s desc", "select s from g where id <> 3"}) {
        SCOPED_TRACE(sql);
        auto rs = db.OpenRecordset(sql);
        EXPECT_EQ(ColumnValues(rs, "s"), RawColumn(path, std::string(sql).replace(7, 1, "s")));
    }
}

TEST_F(QueryTest, FaultyQueriesFailWithTheEnginesText) {
    auto db = OpenDb(path);
    EXPECT_EQ(ErrorOf([&] { db.OpenRecordset("select * from cNoSuch"); }),
              "no such table: cNoSuch");
    EXPECT_EQ(ErrorOf([&] { db.OpenRecordset("select * from ccaccnts where nope = 1"); }),
              "no such column: nope");
    // No second statement runs.
    EXPECT_EQ(ErrorOf([&] { db.OpenRecordset("select * from ccaccnts; drop table ccuser"); }),
              "Characters found after end of SQL statement.");
    EXPECT_EQ(ErrorOf([&] { db.OpenRecordset("select 1; drop table ccuser"); }),
              "Characters found after end of SQL statement.");
    EXPECT_EQ(RawColumn(path, "SELECT count(*) FROM ccuser"), std::vector<Value>{Value(3)});
}

// A file made by plain CREATE TABLE declares no collation: the layer still sorts its texts
// without regard to letter case, for every letter, and leaves the file as it was.
TEST(CaseBlindOrder, TextsSortWithoutLetterCaseOnAFileThatDeclaresNoCollation) {
    TempDir dir;
    const std::string path = dir.file("plain.mdb");
    ExecSql(path,
            "CREATE TABLE t (k TEXT, n INTEGER);"
            "CREATE INDEX t_k ON t (k);"
            "INSERT INTO t VALUES ('b',1),('C',2),('ACME',3),('Éclair',4),('ébène',5),"
            "('éa',6),('Éb',7);");
    const std::string before = ReadFileBytes(path);
    struct Case {
        const char* sql;
        std::vector<Value> order;
    };
    const Case cases[] = {
        {"select * from t order by k", Texts({"ACME", "b", "C", "éa", "Éb", "ébène", "Éclair"})},
        {"Select k From t  where n < 4 order by k", Texts({"ACME", "b", "C"})},
        {"select k, n from t where n < 4 order by k DESC", Texts({"C", "b", "ACME"})},
        {"select k from t where n > 3 order by ucase(k) desc, n",
         Texts({"Éclair", "ébène", "Éb", "éa"})},
        {"select k from t where n < 4 order by n * 0, k asc", Texts({"ACME", "b", "C"})},
        // A collation the query names is kept.
        {"select k from t where n < 4 order by k collate binary", Texts({"ACME", "C", "b"})},
        // Queries served as snapshots, and a sorted subquery.
        {"select k from t where n < 4 order by 1", Texts({"ACME", "b", "C"})},
        {"select k, count(*) from t where n < 4 group by k order by k", Texts({"ACME", "b", "C"})},
        {"select k from t where n in (select n from t order by k limit 2) order by k desc",
         Texts({"b", "ACME"})},
    };
    {
        auto db = OpenDb(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            auto rs = db.OpenRecordset(c.sql);
            EXPECT_EQ(ColumnValues(rs, "k"), c.order);
        }
    }
    EXPECT_EQ(ReadFileBytes(path), before);
}

}  // namespace
}  // namespace kelvane::test
