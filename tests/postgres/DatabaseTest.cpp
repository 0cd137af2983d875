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
