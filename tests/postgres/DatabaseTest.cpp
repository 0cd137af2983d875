// The layer's public classes on a server database: what the import relies on of a batch of
// saves (Database::BeginTrans ... CommitTrans), whose saves go in pipeline mode.
#include <gtest/gtest.h>

#include <string>

#include "PgFixture.h"
#include "db/DBEngine.h"
#include "db/Error.h"

namespace kelvane::test {
namespace {

using db::Error;
using db::Value;

class ServerDatabaseTest : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped()) return;
        Sql("CREATE TABLE t (id integer PRIMARY KEY, body text NOT NULL)");
        db_.emplace(engine_.OpenDatabase(name(), false, false, ";PWD=" + password()));
    }
    void TearDown() override {
        db_.reset();
        PgTest::TearDown();
    }
    std::string count() const { return Rows("SELECT count(*) FROM t")[0][0]; }

    // Adds rows first..last through one recordset; the row `bad` has no body.
    void add(db::Recordset& rs, int first, int last, int bad = 0) {
        for (int i = first; i <= last; ++i) {
            rs.AddNew();
            rs.Fields("id").SetValue(Value(i));
            if (i != bad) rs.Fields("body").SetValue(Value("row " + std::to_string(i)));
            rs.Update();
        }
    }

    db::DBEngine engine_;
    std::optional<db::Database> db_;
};

// A refused save is known when the batch's answers are read: at the next thousand saves, or
// at the commit. Either way the commit fails and none of the batch stays, while the batches
// before it do.
TEST_F(ServerDatabaseTest, ARefusedSaveFailsItsWholeBatch) {
    const struct {
        const char* name;
        int rows;
        int bad;
    } cases[] = {{"known at the commit", 600, 300}, {"known at a later save", 2500, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("DELETE FROM t");
        db::Recordset rs = db_->OpenRecordset("select * from t");
        db_->BeginTrans();
        add(rs, 1, 10);
        db_->CommitTrans();

        db_->BeginTrans();
        std::string fault;
        try {
            add(rs, 11, 10 + c.rows, 10 + c.bad);
            db_->CommitTrans();
        } catch (const Error& e) {
            fault = e.what();
            // The import commits what it can after a failed save; here that fails too.
            EXPECT_THROW(db_->CommitTrans(), Error);
        }
        EXPECT_NE(fault.find("(row " + std::to_string(10 + c.bad - 10) + " of the batch)"),
                  std::string::npos)
            << fault;
        EXPECT_EQ(count(), "10");
        // The session goes on: the next batch is saved.
        db_->BeginTrans();
        add(rs, 5000, 5001);
        db_->CommitTrans();
        EXPECT_EQ(count(), "12");
    }
}

// An added row's bookmark is good at once, though its key comes back only with the batch's
// answers; a row read in the batch is the row as saved so far.
TEST_F(ServerDatabaseTest, AnAddedRowIsFoundByItsBookmarkInsideTheBatch) {
    Sql("INSERT INTO t VALUES (1, 'one')");
    db::Recordset rs = db_->OpenRecordset("select * from t");
    db_->BeginTrans();
    add(rs, 2, 3);
    const db::Bookmark second = rs.LastModified();
    add(rs, 4, 1500);
    rs.SetBookmark(second);
    EXPECT_EQ(rs.Fields("id").GetValue(), Value(3));
    rs.Edit();
    rs.Fields("body").SetValue(Value("three"));
    rs.Update();
    rs.MoveFirst();
    rs.Edit();
    rs.Fields("body").SetValue(Value("uno"));
    rs.Update();
    db_->CommitTrans();
    EXPECT_EQ(Rows("SELECT body FROM t WHERE id IN (1, 3) ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"uno"}, {"three"}}));
    EXPECT_EQ(count(), "1500");
}

// Rows that set the same columns go to the server many to a statement. The values must come
// through the arrays exactly, and each added row's bookmark must find that row, also where the
// server numbers the rows (the hidden key).
TEST_F(ServerDatabaseTest, RowsSavedManyToAStatementKeepTheirValuesAndTheirPlaces) {
    db::TableDef def = db_->CreateTableDef("Many");
    def.Fields().Append(def.CreateField("Label", db::FieldType::Text));
    def.Fields().Append(def.CreateField("Count", db::FieldType::Long));
    def.Fields().Append(def.CreateField("Amount", db::FieldType::Double));
    def.Fields().Append(def.CreateField("Flag", db::FieldType::Boolean));
    def.Fields().Append(def.CreateField("Bytes", db::FieldType::LongBinary));
    db_->TableDefs().Append(def);
    const std::vector<std::string> labels = {
        "plain", "\"quoted\"", "back\\slash", "{braces}", "a,b", "NULL",
        "null",  " spaced ",   "new\nline",   "Umsätze",  ""};
    const int n = 700;
    auto label = [&](int i) -> Value {
        if (i % 13 == 0) return Value();
        return Value(labels[static_cast<std::size_t>(i) % labels.size()] + std::to_string(i));
    };
    auto bytes = [](int i) -> Value {
        if (i % 7 == 0) return Value(std::vector<std::uint8_t>{});
        return Value(std::vector<std::uint8_t>{0x00, static_cast<std::uint8_t>(i), 0xff, '"'});
    };
    db::Recordset rs = db_->OpenRecordset("select * from many");
    std::vector<db::Bookmark> places;
    db_->BeginTrans();
    for (int i = 1; i <= n; ++i) {
        rs.AddNew();
        rs.Fields("Label").SetValue(label(i));
        rs.Fields("Count").SetValue(Value(i));
        rs.Fields("Amount").SetValue(Value(i / 8.0));
        rs.Fields("Flag").SetValue(Value(i % 2));
        rs.Fields("Bytes").SetValue(bytes(i));
        rs.Update();
        places.push_back(rs.LastModified());
    }
    db_->CommitTrans();
    for (int i = 1; i <= n; i += 37) {
        SCOPED_TRACE(i);
        rs.SetBookmark(places[static_cast<std::size_t>(i - 1)]);
        EXPECT_EQ(rs.Fields("Count").GetValue(), Value(i));
        EXPECT_EQ(rs.Fields("Label").GetValue(), label(i));
        EXPECT_EQ(rs.Fields("Amount").GetValue(), Value(i / 8.0));
        EXPECT_EQ(rs.Fields("Bytes").GetValue(), bytes(i));
    }
    EXPECT_EQ(Rows("SELECT count(*), sum(\"Count\"), count(*) FILTER (WHERE \"Flag\") FROM "
                   "\"Many\"")[0],
              (std::vector<std::string>{"700", "245350", "350"}));
}

// Edits of many rows in one batch go many to a statement too: each row gets its own values,
// a row edited twice ends as the second edit left it, and an edit the table drops fails the
// batch whole.
TEST_F(ServerDatabaseTest, RowsEditedManyToAStatementGetTheirOwnValues) {
    Sql("INSERT INTO t SELECT i, 'old ' || i FROM generate_series(1, 600) i");
    db::Recordset rs = db_->OpenRecordset("select * from t");
    std::vector<db::Bookmark> places;
    for (; !rs.Eof(); rs.MoveNext()) places.push_back(rs.GetBookmark());
    auto edit = [&](int id, const std::string& body) {
        rs.SetBookmark(places[static_cast<std::size_t>(id - 1)]);
        rs.Edit();
        rs.Fields("body").SetValue(Value(body));
        rs.Update();
    };
    db_->BeginTrans();
    for (int id = 1; id <= 600; ++id) edit(id, "new " + std::to_string(id));
    edit(5, "second edit");
    edit(6, "second edit");
    db_->CommitTrans();
    EXPECT_EQ(Rows("SELECT count(*) FROM t WHERE body = 'new ' || id")[0][0], "598");
    EXPECT_EQ(Rows("SELECT id FROM t WHERE body = 'second edit' ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"5"}, {"6"}}));

    // A trigger that drops the edit of one row: the statement changes one row too few.
    Sql("CREATE FUNCTION keep200() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN IF OLD.id = 200 THEN RETURN NULL; END IF; RETURN NEW; END $$");
    Sql("CREATE TRIGGER keep200 BEFORE UPDATE ON t FOR EACH ROW EXECUTE FUNCTION keep200()");
    db_->BeginTrans();
    std::string fault;
    try {
        // Known when the answers are read: at a later read, or at the commit.
        for (int id = 1; id <= 300; ++id) edit(id, "lost");
        db_->CommitTrans();
    } catch (const Error& e) {
        fault = e.what();
    }
    db_->Rollback();
    EXPECT_NE(fault.find("the table changed"), std::string::npos) << fault;
    EXPECT_NE(fault.find(" to "), std::string::npos) << "names the rows sent together: " << fault;
    EXPECT_EQ(Rows("SELECT count(*) FROM t WHERE body = 'lost'")[0][0], "0");
}

// The connection cut in the middle of a batch leaves nothing of it, and the failure is
// reported (without the password).
TEST_F(ServerDatabaseTest, AConnectionCutMidBatchLeavesNothingOfIt) {
    db::Recordset rs = db_->OpenRecordset("select * from t");
    db_->BeginTrans();
    add(rs, 1, 500);
    Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
        "'kelvane' AND datname = current_database()");
    std::string fault;
    try {
        add(rs, 501, 2000);
        db_->CommitTrans();
    } catch (const Error& e) {
        fault = e.what();
    }
    EXPECT_FALSE(fault.empty());
    EXPECT_EQ(fault.find(password()), std::string::npos);
    db_->Rollback();
    EXPECT_EQ(count(), "0");
}

}  // namespace
}  // namespace kelvane::test
