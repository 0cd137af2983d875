#include <stdlib.h>

#include <gtest/gtest.h>

#include <thread>

#include "PgFixture.h"
#include "db/Error.h"
#include "db/TableDefs.h"
#include "db/TableSelect.h"
#include "db/Ucase.h"
#include "db/postgres/AdvisoryLock.h"
#include "db/postgres/PgKeyedRows.h"
#include "db/postgres/PgPipeline.h"
#include "db/postgres/PgRows.h"
#include "db/postgres/PgTableDefs.h"
#include "support/ErrorOf.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

using db::Error;
using db::Value;
using namespace db::postgres;

// Sets an environment variable for one test and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

using SessionTest = PgTest;

TEST_F(SessionTest, ConnectsWithThePasswordSetting) {
    ScopedEnv noEnvPassword("PGPASSWORD", nullptr);
    const auto session = open();
    EXPECT_EQ(session->database(), database());
    EXPECT_EQ(session->run("SELECT current_user").value(0, 0), Value("kelvane_test"));
}

TEST_F(SessionTest, WithoutThePasswordSettingLibpqsOwnSourcesServe) {
    ScopedEnv envPassword("PGPASSWORD", password().c_str());
    EXPECT_NO_THROW(PgSession::Open(name(), ""));
}

TEST_F(SessionTest, WrongPasswordNamesTheDatabaseAndNeverThePassword) {
    ScopedEnv noEnvPassword("PGPASSWORD", nullptr);
    try {
        PgSession::Open(name(), "Not-The-Password-42");
        FAIL() << "opened with a wrong password";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("wrong database password"), std::string::npos) << text;
        EXPECT_NE(text.find(database()), std::string::npos) << text;
        EXPECT_EQ(text.find("Not-The-Password-42"), std::string::npos) << text;
        EXPECT_EQ(e.code(), CodeOf(Fault::Authentication));
    }
}

TEST_F(SessionTest, NoPasswordAnywhereIsToldAsSuch) {
    TempDir dir;
    ScopedEnv noEnvPassword("PGPASSWORD", nullptr);
    ScopedEnv noPassFile("PGPASSFILE", dir.file("none").c_str());
    const std::string text = ErrorOf([&] { PgSession::Open(name(), ""); });
    EXPECT_NE(text.find("asks for the password"), std::string::npos) << text;
}

TEST_F(SessionTest, ServerDownOrDatabaseMissingIsAClearMessage) {
    TempDir noServer;
    const std::string down =
        ErrorOf([&] { PgSession::Open("host=" + noServer.path().string() + " dbname=acc", "x"); });
    EXPECT_NE(down.find("Cannot open database 'acc'"), std::string::npos) << down;
    EXPECT_NE(down.find("cannot be reached"), std::string::npos) << down;

    const std::string missing =
        ErrorOf([&] { PgSession::Open(name() + " dbname=no_such_db", password()); });
    EXPECT_NE(missing.find("no such database"), std::string::npos) << missing;
}

TEST_F(SessionTest, ValuesGoInBoundAndComeBackByteForByte) {
    Sql("CREATE TABLE \"Notes\" (\"Id\" integer PRIMARY KEY, \"Body\" text, \"Raw\" bytea, "
        "\"Price\" double precision, \"Flag\" boolean)");
    const auto session = open();
    const std::string hostile = "x'); DROP TABLE \"Notes\"; -- ? [Body] ucase( é";
    const db::Blob raw{0, 1, 0xff, '\'', 0};
    session->query("insert into notes (id, body, raw, price, flag) values (?, ?, ?, ?, ?)",
                   {Value(7), Value(hostile), Value(raw), Value(2.5), Value(1)});
    // An empty binary value is a value, not SQL null.
    session->query("insert into notes (id, raw) values (?, ?)", {Value(8), Value(db::Blob())});
    EXPECT_EQ(session->query("select raw from notes where id = ?", {Value(8)}).value(0, 0),
              Value(db::Blob()));
    const PgResult r =
        session->query("select Body, Raw, Price, Flag, Id from NOTES where id = ?", {Value(7)});
    ASSERT_EQ(r.rows(), 1);
    EXPECT_EQ(r.value(0, 0), Value(hostile));
    EXPECT_EQ(r.value(0, 1), Value(raw));
    EXPECT_EQ(r.value(0, 2), Value(2.5));
    EXPECT_EQ(r.value(0, 3), Value(1));
    EXPECT_EQ(r.value(0, 4), Value(7));
    EXPECT_EQ(Rows("SELECT count(*) FROM \"Notes\"")[0][0], "2");
}

TEST_F(SessionTest, FaultsAreClassedAndQuoteNoValues) {
    Sql("CREATE TABLE t (id integer PRIMARY KEY, n integer)");
    const auto session = open();
    session->query("insert into t (id) values (?)", {Value(1)});
    struct Case {
        const char* sql;
        std::vector<Value> params;
        int code;
    };
    const Case cases[] = {
        {"insert into t (id) values (?)", {Value(1)}, CodeOf(Fault::Constraint)},
        {"select nothing from nowhere", {}, CodeOf(Fault::SyntaxOrName)},
        {"selec 1", {}, CodeOf(Fault::SyntaxOrName)},
        {"insert into t (id, n) values (2, ?)", {Value("Secret-Value-9")}, CodeOf(Fault::Data)},
    };
    for (const Case& c : cases) {
        try {
            session->query(c.sql, c.params);
            ADD_FAILURE() << "no error for " << c.sql;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code) << c.sql << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("Secret-Value-9"), std::string::npos) << e.what();
        }
    }
    EXPECT_NE(ErrorOf([&] {
                  session->query("select * from t where id = ?", {});
              }).find("Too few parameters"),
              std::string::npos);
}

TEST_F(SessionTest, TextComparesAndSortsWithoutRegardToCase) {
    const auto session = open();
    CreateTable(*session, "Words", {{"Word", db::FieldType::Text, 20, true}});
    for (const char* w : {"b", "ABD", "abc", "Abc", "ábc"})
        session->query("insert into words (word) values (?)", {Value(w)});

    const PgResult same = session->query("select word from Words where word = ?", {Value("ABC")});
    EXPECT_EQ(same.rows(), 2);
    const PgResult ordered = session->query("select upper(word) from words order by word");
    std::vector<std::string> got;
    for (int i = 0; i < ordered.rows(); ++i) got.push_back(ordered.value(i, 0).text());
    EXPECT_EQ(got, (std::vector<std::string>{"ABC", "ABC", "ÁBC", "ABD", "B"}));
    EXPECT_EQ(session->query("select count(distinct word) from words").value(0, 0), Value(4));
}

TEST_F(SessionTest, UcaseMapsTheLettersTheFileEngineMaps) {
    Sql("CREATE TABLE ccaccnts (\"Account\" text)");
    const auto session = open();
    for (const char* text : {"acc1", "straße", "éàçñ", "ǆ ǈ", "ﬁ", "mixed Case 1"}) {
        session->query("insert into ccaccnts (account) values (?)", {Value(text)});
        EXPECT_EQ(session->query("select ucase(?)", {Value(text)}).value(0, 0),
                  Value(db::detail::UpperCase(text)))
            << text;
        EXPECT_EQ(session
                      ->query("select * from ccaccnts where ucase(account) = ucase(?)",
                              {Value(db::detail::UpperCase(text))})
                      .rows(),
                  1)
            << text;
    }
}

TEST_F(SessionTest, AFailedStepInsideATransactionFallsBackThroughASavepoint) {
    Sql("CREATE TABLE t (id integer)");
    const auto session = open();
    session->transaction([&] {
        session->query("insert into t values (1)");
        EXPECT_FALSE(session->attempt([&] { session->query("select * from missing_table"); }));
        EXPECT_TRUE(session->attempt([&] { session->query("insert into t values (2)"); }));
        session->query("insert into t values (3)");
    });
    EXPECT_EQ(Rows("SELECT string_agg(id::text, ',' ORDER BY id) FROM t")[0][0], "1,2,3");

    EXPECT_THROW(session->transaction([&] {
        session->query("insert into t values (4)");
        throw Error("stop");
    }),
                 Error);
    EXPECT_EQ(Rows("SELECT count(*) FROM t")[0][0], "3");
}

TEST_F(SessionTest, ABatchCutOffByTheServerLeavesNothing) {
    Sql("CREATE TABLE t (id integer)");
    const auto session = open();
    const int pid = PQbackendPID(session->handle());
    PgTransaction batch(*session);
    session->query("insert into t values (1)");
    session->query("insert into t values (2)");
    Sql("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    try {
        session->query("insert into t values (3)");
        batch.commit();
        FAIL() << "the batch went on after its connection was cut";
    } catch (const Error& e) {
        EXPECT_TRUE(IsConnectionFault(e)) << e.what();
        EXPECT_NE(std::string(e.what()).find("was lost"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM t")[0][0], "0");
}

TEST_F(SessionTest, ATableMadeElsewhereIsFoundInAnyCase) {
    const auto session = open();
    session->catalogue();  // read before the table exists
    Sql("CREATE TABLE \"cProdgrp\" (\"Account\" text)");
    EXPECT_EQ(session->query("select * from cProdgrp").rows(), 0);
}

TEST_F(SessionTest, ASecondRunIntoTheSameAccountIsRefused) {
    const auto first = open();
    const auto second = open();
    auto held = AdvisoryLock::Take(first, "Acc1");
    EXPECT_FALSE(AdvisoryLock::TryTake(second, "ACC1"));
    const std::string refused = ErrorOf([&] { AdvisoryLock::Take(second, "acc1"); });
    EXPECT_NE(refused.find("Another run is importing into account 'acc1'"), std::string::npos)
        << refused;
    EXPECT_NE(refused.find(database()), std::string::npos) << refused;
    EXPECT_TRUE(AdvisoryLock::TryTake(second, "Acc2"));
    { AdvisoryLock released = std::move(held); }
    EXPECT_TRUE(AdvisoryLock::TryTake(second, "ACC1"));
}

TEST_F(SessionTest, RunsIntoDifferentAccountsGoOnSideBySide) {
    Sql("CREATE TABLE \"cProduct\" (\"Account\" text, \"ProdCode\" text, n integer)");
    constexpr int kRuns = 4, kBatches = 5, kRowsPerBatch = 40;
    std::vector<std::string> faults(kRuns);
    std::vector<std::thread> runs;
    for (int run = 0; run < kRuns; ++run) {
        runs.emplace_back([&, run] {
            try {
                const auto session = open();
                const std::string account = "ACC" + std::to_string(run);
                const auto lock = AdvisoryLock::Take(session, account);
                for (int b = 0; b < kBatches; ++b) {
                    session->transaction([&] {
                        for (int i = 0; i < kRowsPerBatch; ++i) {
                            session->query(
                                "insert into cproduct (account, prodcode, n) values (?, ?, ?)",
                                {Value(account), Value("P" + std::to_string(i)),
                                 Value(b * kRowsPerBatch + i)});
                        }
                    });
                }
            } catch (const Error& e) {
                faults[static_cast<std::size_t>(run)] = e.what();
            }
        });
    }
    const auto late = open();
    for (auto& r : runs) r.join();
    for (const std::string& f : faults) EXPECT_EQ(f, "");
    const auto rows = Rows(
        "SELECT \"Account\", count(*), count(DISTINCT n), min(n), max(n) FROM \"cProduct\" "
        "GROUP BY 1 ORDER BY 1");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRuns));
    const std::string all = std::to_string(kBatches * kRowsPerBatch);
    for (int run = 0; run < kRuns; ++run) {
        EXPECT_EQ(rows[static_cast<std::size_t>(run)],
                  (std::vector<std::string>{"ACC" + std::to_string(run), all, all, "0",
                                            std::to_string(kBatches * kRowsPerBatch - 1)}));
    }
    EXPECT_TRUE(AdvisoryLock::TryTake(late, "acc0")) << "every run let go of its lock";
}

TEST_F(SessionTest, APipelinedBatchSavesEveryRowOrNone) {
    Sql("CREATE TABLE t (id integer PRIMARY KEY, body text)");
    const auto session = open();
    const std::string insert = "INSERT INTO t (id, body) VALUES ($1, $2)";
    const int many = 2 * PgPipeline::kMostQueued + 500;
    session->transaction([&] {
        PgPipeline batch(*session, insert);
        for (int i = 1; i <= many; ++i) batch.add({Value(i), Value("row " + std::to_string(i))});
        batch.flush();
        EXPECT_EQ(batch.added(), many);
    });
    EXPECT_EQ(Rows("SELECT count(*), max(body) FROM t WHERE body = 'row ' || id")[0],
              (std::vector<std::string>{std::to_string(many), "row 999"}));
    Sql("DELETE FROM t");

    // Row 300 repeats a key: outside a transaction the batch is one implicit transaction;
    // inside one, that transaction fails.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction);
        std::optional<PgTransaction> t;
        if (inTransaction) t.emplace(*session);
        std::string fault;
        try {
            PgPipeline batch(*session, insert);
            for (int i = 1; i <= 600; ++i) batch.add({Value(i == 300 ? 1 : i), Value("x")});
            batch.flush();
        } catch (const Error& e) {
            fault = e.what();
            EXPECT_EQ(e.code(), CodeOf(Fault::Constraint));
        }
        EXPECT_NE(fault.find("(row 300 of the batch)"), std::string::npos) << fault;
        if (t) {
            EXPECT_THROW(t->commit(), Error);
        }
        t.reset();
        EXPECT_EQ(Rows("SELECT count(*) FROM t")[0][0], "0");
        EXPECT_EQ(session->query("select count(*) from t").value(0, 0), Value(0));
    }

    // Outside a transaction, a pipeline that goes before its flush saves nothing of its rows
    // since the last one.
    try {
        PgPipeline batch(*session, insert);
        for (int i = 1; i <= PgPipeline::kMostQueued + 10; ++i) batch.add({Value(i), Value("y")});
        throw Error("the source failed");
    } catch (const Error&) {
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM t")[0][0], std::to_string(PgPipeline::kMostQueued));
    EXPECT_FALSE(session->inTransaction());
}

TEST(AdvisoryKeyTest, IsStableAndSeparatesDatabasesAndAccounts) {
    EXPECT_EQ(AdvisoryKey("complaints", "acc1"), AdvisoryKey("complaints", "ACC1"));
    EXPECT_NE(AdvisoryKey("complaints", "acc1"), AdvisoryKey("complaints", "acc2"));
    EXPECT_NE(AdvisoryKey("complaints", "acc1"), AdvisoryKey("complaints2", "acc1"));
    EXPECT_NE(AdvisoryKey("ab", "c"), AdvisoryKey("a", "bc"));
    // Desks running different versions must meet on the same key.
    EXPECT_EQ(AdvisoryKey("complaints", "ACC1"), 6633721867217367656LL);
}

class KeyedRowsTest : public PgTest {
protected:
    std::unique_ptr<PgKeyedRows> Open(const std::shared_ptr<PgSession>& session,
                                      const std::string& sql, const std::vector<Value>& params,
                                      std::vector<std::string>& names) {
        const auto query = db::detail::ParseTableSelect(sql);
        EXPECT_TRUE(query) << sql;
        return PgKeyedRows::open(session, *query, params, names);
    }
};

TEST_F(KeyedRowsTest, WalksEditsAndAddsByPrimaryKey) {
    Sql("CREATE TABLE \"cProdgrp\" (\"Account\" text, \"ProdGrp\" text PRIMARY KEY, \"Descr\" "
        "text)");
    Sql("INSERT INTO \"cProdgrp\" VALUES ('acc', 'P1', 'one'), ('ACC', 'P2', 'two'), "
        "('other', 'P3', 'three')");
    const auto session = open();
    std::vector<std::string> names;
    auto rows =
        Open(session, "select * from cprodgrp where ucase(Account) = ucase(?) order by ProdGrp",
             {Value("Acc")}, names);
    ASSERT_TRUE(rows);
    EXPECT_EQ(names, (std::vector<std::string>{"Account", "ProdGrp", "Descr"}));
    ASSERT_EQ(rows->count(), 2);
    // Deleted by another connection before the walk reads it.
    Sql("DELETE FROM \"cProdgrp\" WHERE \"ProdGrp\" = 'P2'");

    // A row added after opening is not visited.
    rows->insert({Value("acc"), Value("P0"), Value("zero")}, {true, true, true});
    rows->first();
    std::vector<Value> row;
    ASSERT_TRUE(rows->read(row));
    EXPECT_EQ(row[1], Value("P1"));
    // Changing the key itself: the row is found again under its new key.
    EXPECT_TRUE(rows->update({Value(), Value("P1b"), Value("one, edited")}, {false, true, true}));
    ASSERT_TRUE(rows->read(row));
    EXPECT_EQ(row[2], Value("one, edited"));
    rows->next();
    EXPECT_FALSE(rows->read(row));
    EXPECT_FALSE(rows->update({Value(), Value(), Value("gone")}, {false, false, true}));
    rows->next();
    EXPECT_TRUE(rows->atEnd());
    EXPECT_EQ(Rows("SELECT string_agg(\"ProdGrp\" || '=' || \"Descr\", ',' ORDER BY \"ProdGrp\") "
                   "FROM \"cProdgrp\"")[0][0],
              "P0=zero,P1b=one, edited,P3=three");
}

TEST_F(KeyedRowsTest, AnAddedRowCanBeFoundAgainAndASaveATriggerDropsFails) {
    Sql("CREATE TABLE \"cProdgrp\" (\"Account\" text, \"ProdGrp\" text PRIMARY KEY, \"Descr\" "
        "text)");
    Sql("INSERT INTO \"cProdgrp\" VALUES ('acc', 'P1', 'one')");
    const auto session = open();
    std::vector<std::string> names;
    auto rows = Open(session, "select * from cprodgrp where account = ?", {Value("acc")}, names);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->count(), 1);

    // The place of an added row takes the recordset back to it, past the rows walked.
    const std::int64_t added =
        rows->insert({Value("acc"), Value("P2"), Value("two")}, {true, true, true});
    EXPECT_EQ(added, 1);
    rows->first();
    rows->next();
    EXPECT_TRUE(rows->atEnd());
    rows->seek(added);
    std::vector<Value> row;
    ASSERT_TRUE(rows->read(row));
    EXPECT_EQ(row[1], Value("P2"));
    EXPECT_TRUE(rows->update({Value(), Value(), Value("two, edited")}, {false, false, true}));
    EXPECT_THROW(rows->seek(2), db::Error);

    // A trigger that drops a save: the save fails instead of passing for done.
    Sql("CREATE FUNCTION drop_row() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NULL; END'");
    Sql("CREATE TRIGGER dropper BEFORE INSERT OR UPDATE ON \"cProdgrp\" FOR EACH ROW EXECUTE "
        "FUNCTION drop_row()");
    EXPECT_THROW(rows->insert({Value("acc"), Value("P3"), Value("three")}, {true, true, true}),
                 db::Error);
    rows->first();
    EXPECT_THROW(rows->update({Value(), Value(), Value("one, dropped")}, {false, false, true}),
                 db::Error);
    EXPECT_EQ(Rows("SELECT string_agg(\"ProdGrp\" || '=' || \"Descr\", ',' ORDER BY \"ProdGrp\") "
                   "FROM \"cProdgrp\"")[0][0],
              "P1=one,P2=two, edited");
}

TEST_F(KeyedRowsTest, TablesWithoutAKeyOfTheirOwnUseTheHiddenOne) {
    const auto session = open();
    CreateTable(*session, "AccountTransfer", {{"Paragraph", db::FieldType::Text, {}, true}});
    std::vector<std::string> names;
    auto rows = Open(session, "select * from accounttransfer", {}, names);
    ASSERT_TRUE(rows);
    EXPECT_EQ(names, (std::vector<std::string>{"Paragraph"}));
    rows->insert({Value("first")}, {true});
    rows = Open(session, "select * from accounttransfer", {}, names);
    ASSERT_EQ(rows->count(), 1);
    rows->first();
    EXPECT_TRUE(rows->update({Value("changed")}, {true}));

    Sql("CREATE TABLE nokey (a text)");
    EXPECT_FALSE(Open(session, "select * from nokey", {}, names));
}

// A query without an order of its own walks the rows in the order they were added, as a file
// does, whatever order the server's scan finds them in (an updated row moves to the end of
// the table); one with an order keeps it.
TEST_F(KeyedRowsTest, RowsComeInTheOrderTheyWereAddedUnlessTheQueryOrdersThem) {
    const auto session = open();
    CreateTable(*session, "T", {{"Name", db::FieldType::Text, {}, true}});
    for (const char* name : {"c", "a", "b"})
        session->query("insert into t (name) values (?)", {Value(name)});
    Sql("UPDATE \"T\" SET \"Name\" = 'c' WHERE \"Name\" = 'c'");
    ASSERT_EQ(Rows("SELECT \"Name\" FROM \"T\"")[0][0], "a") << "the update moved c";
    const struct {
        const char* sql;
        std::vector<std::string> walk;
    } cases[] = {{"select * from t", {"c", "a", "b"}},
                 {"select * from t where name <> 'x'", {"c", "a", "b"}},
                 {"select * from t order by name", {"a", "b", "c"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> names;
        auto rows = Open(session, c.sql, {}, names);
        ASSERT_TRUE(rows);
        std::vector<std::string> walk;
        std::vector<Value> row;
        for (rows->first(); !rows->atEnd(); rows->next()) {
            ASSERT_TRUE(rows->read(row));
            walk.push_back(row[0].text());
        }
        EXPECT_EQ(walk, c.walk);
    }
}

TEST_F(KeyedRowsTest, OneTableQueriesAreKeyedAndOthersAreSnapshots) {
    Sql("CREATE TABLE \"cProdgrp\" (\"Account\" text, \"ProdGrp\" text PRIMARY KEY)");
    Sql("INSERT INTO \"cProdgrp\" VALUES ('acc', 'P1'), ('acc', 'P2')");
    Sql("CREATE TABLE nokey (a text)");
    const auto session = open();
    CreateTable(*session, "AccountTransfer", {{"Paragraph", db::FieldType::Text, {}, true}});
    session->query("insert into accounttransfer (paragraph) values (?)", {Value("Acc")});
    struct Case {
        const char* sql;
        bool updatable;
        std::vector<std::string> names;
        long count;
    };
    const Case cases[] = {
        {"select * from cprodgrp where ucase(account) = ucase(?)", true, {"Account", "ProdGrp"}, 2},
        {"select count(*) as n from cprodgrp where account = ?", false, {"n"}, 1},
        {"select * from nokey where a = ?", false, {"a"}, 0},
        {"select * from (select * from accounttransfer) s where paragraph = ?",
         false,
         {"Paragraph"},
         1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        const auto rows = OpenPgRows(session, c.sql, {Value("ACC")}, names);
        EXPECT_EQ(rows->updatable(), c.updatable) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
        EXPECT_EQ(rows->count(), c.count) << c.sql;
    }
    std::vector<std::string> names;
    const std::string bad =
        ErrorOf([&] { OpenPgRows(session, "select nosuch from cprodgrp", {}, names); });
    EXPECT_NE(bad.find("nosuch"), std::string::npos) << bad;
    EXPECT_FALSE(session->inTransaction());
}

}  // namespace
}  // namespace kelvane::test
