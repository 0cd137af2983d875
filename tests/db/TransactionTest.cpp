// Saves grouped into one transaction (BeginTrans / CommitTrans / Rollback), bookmarks that
// bring a recordset back to a row, and saves that change no row.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "DbTestHelpers.h"

namespace kelvane::test {
namespace {

using db::Value;
using Rows = std::vector<std::vector<Value>>;

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeComplaintDb(path,
                        "CREATE TABLE k (code TEXT NOT NULL UNIQUE, n INTEGER);"
                        "INSERT INTO k VALUES ('A', 1);");
    }
    Rows rows() { return QueryRows(path, "SELECT code, n FROM k ORDER BY rowid"); }
    static void add(db::Recordset& rs, const Value& code, int n) {
        rs.AddNew();
        rs.Fields("code").SetValue(code);
        rs.Fields("n").SetValue(n);
        rs.Update();
    }

    TempDir dir;
    std::string path = dir.file("db.mdb");
};

// The saves of a transaction reach the file together at CommitTrans; ended any other way,
// none of them does, and the saves committed before stay.
TEST_F(TransactionTest, SavesReachTheFileTogetherAtTheCommit) {
    const struct {
        const char* name;
        std::function<void(db::Database&)> end;
        Rows after;
    } cases[] = {
        {"CommitTrans", [](db::Database& db) { db.CommitTrans(); },
         Rows{{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}},
        {"Rollback", [](db::Database& db) { db.Rollback(); }, Rows{{"A", 1}, {"B", 2}}},
        {"Close", [](db::Database& db) { db.Close(); }, Rows{{"A", 1}, {"B", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeComplaintDb(path = dir.file(std::string(c.name) + ".mdb"),
                        "CREATE TABLE k (code TEXT NOT NULL UNIQUE, n INTEGER);"
                        "INSERT INTO k VALUES ('A', 1);");
        auto db = OpenDb(path);
        auto rs = db.OpenRecordset("select * from k");
        db.BeginTrans();
        add(rs, "B", 2);
        db.CommitTrans();
        db.BeginTrans();
        add(rs, "C", 3);
        add(rs, "D", 4);
        EXPECT_EQ(rows(), (Rows{{"A", 1}, {"B", 2}}));  // another reader sees the last commit
        c.end(db);
        EXPECT_EQ(rows(), c.after);
        EXPECT_EQ(QueryRows(path, "PRAGMA integrity_check")[0][0], Value("ok"));
    }
}

// A save refused inside a transaction is left out of it; the saves before it are committed.
// A failure that undoes the whole transaction is reported by CommitTrans.
TEST_F(TransactionTest, RefusedSaveLeavesTheSavesBeforeIt) {
    ExecSql(path,
            "CREATE TRIGGER undo BEFORE INSERT ON k WHEN NEW.code = 'X'"
            " BEGIN SELECT RAISE(ROLLBACK, 'undone by a rule'); END;");
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset("select * from k");
    db.BeginTrans();
    add(rs, "B", 2);
    EXPECT_EQ(ErrorOf([&] { add(rs, "A", 9); }), "UNIQUE constraint failed: k.code");
    EXPECT_EQ(ErrorOf([&] { add(rs, Value(), 9); }), "NOT NULL constraint failed: k.code");
    add(rs, "C", 3);
    db.CommitTrans();
    EXPECT_EQ(rows(), (Rows{{"A", 1}, {"B", 2}, {"C", 3}}));

    db.BeginTrans();
    add(rs, "D", 4);
    EXPECT_EQ(ErrorOf([&] { add(rs, "X", 5); }), "undone by a rule");
    EXPECT_NE(ErrorOf([&] { db.CommitTrans(); }).find("undone"), std::string::npos);
    EXPECT_EQ(rows(), (Rows{{"A", 1}, {"B", 2}, {"C", 3}}));
    // No transaction is left under way.
    EXPECT_NE(ErrorOf([&] { db.CommitTrans(); }).find("without BeginTrans"), std::string::npos);
    db.BeginTrans();
    add(rs, "E", 5);
    db.CommitTrans();
    EXPECT_EQ(rows().back(), (std::vector<Value>{"E", 5}));
}

// The program killed with a transaction open: the file holds what was committed and is whole.
TEST_F(TransactionTest, KillDuringATransactionKeepsTheCommittedSaves) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto db = OpenDb(path);
        auto rs = db.OpenRecordset("select * from k");
        db.BeginTrans();
        for (int i = 0; i < 500; ++i) add(rs, "B" + std::to_string(i), i);
        db.CommitTrans();
        db.BeginTrans();
        for (int i = 0; i < 500; ++i) add(rs, "C" + std::to_string(i), i);
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(QueryRows(path, "PRAGMA integrity_check")[0][0], Value("ok"));
    EXPECT_EQ(QueryRows(path, "SELECT count(*), sum(code LIKE 'B%') FROM k"), (Rows{{501, 500}}));
}

// Inside a transaction a walk reads the rows as they are at each step: changed through another
// recordset of the same file, through the walking one, or removed, after the walk began.
TEST_F(TransactionTest, WalkInsideATransactionSeesEveryChangeOfTheHandle) {
    std::string sql;
    for (int i = 0; i < 600; ++i)
        sql += "INSERT INTO k VALUES ('R" + std::to_string(i) + "', " + std::to_string(i) + ");";
    ExecSql(path, sql);
    auto db = OpenDb(path);
    auto walk = db.OpenRecordset("select * from k order by n");
    auto other = db.OpenRecordset("select * from k where n = 100");
    db.BeginTrans();
    walk.MoveFirst();
    EXPECT_EQ(walk.Fields("code").GetValue(), Value("R0"));
    long seen = 0;
    for (walk.MoveNext(); !walk.Eof(); walk.MoveNext()) {
        ++seen;
        const Value code = walk.Fields("code").GetValue();
        const std::int64_t n = walk.Fields("n").GetValue().integer();
        if (n == 5) {
            // A row further on, changed through another recordset once the walk is under way.
            other.Edit();
            other.Fields("code").SetValue("changed by another");
            other.Update();
            db.OpenRecordset("select * from k");  // reads through the handle change nothing
        }
        if (n == 100) {
            EXPECT_EQ(code, Value("changed by another"));
        }
        if (n == 3) {
            walk.Edit();
            walk.Fields("code").SetValue("changed by the walk");
            walk.Update();
            EXPECT_EQ(walk.Fields("code").GetValue(), Value("changed by the walk"));
        }
    }
    EXPECT_EQ(seen, 600);
    db.CommitTrans();
    EXPECT_EQ(QueryRows(path, "SELECT code FROM k WHERE n IN (3, 100) ORDER BY n"),
              (Rows{{"changed by the walk"}, {"changed by another"}}));
}

// A bookmark brings the recordset back to a row it walked, or to one it added (LastModified),
// which can then be edited; a walk goes on from there.
TEST_F(TransactionTest, BookmarksReachWalkedAndAddedRows) {
    ExecSql(path, "INSERT INTO k VALUES ('B', 2); INSERT INTO k VALUES ('C', 3);");
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset("select * from k");
    rs.MoveFirst();
    rs.MoveNext();
    const db::Bookmark second = rs.GetBookmark();
    add(rs, "D", 4);
    const db::Bookmark added = rs.LastModified();
    EXPECT_EQ(rs.Fields("code").GetValue(), Value("B"));  // still the row current before

    rs.SetBookmark(added);
    EXPECT_EQ(rs.Fields("code").GetValue(), Value("D"));
    rs.Edit();
    rs.Fields("n").SetValue(40);
    rs.Update();
    EXPECT_EQ(rs.LastModified(), added);
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());

    rs.SetBookmark(second);
    EXPECT_EQ(rs.Fields("code").GetValue(), Value("B"));
    rs.MoveNext();
    EXPECT_EQ(rs.Fields("code").GetValue(), Value("C"));
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());  // the added row is not part of the walk
    EXPECT_EQ(rows(), (Rows{{"A", 1}, {"B", 2}, {"C", 3}, {"D", 40}}));
    EXPECT_EQ(rs.RecordCount(), 3);
    EXPECT_FALSE(ErrorOf([&] { rs.SetBookmark(db::Bookmark()); }).empty());
}

// A save that a trigger drops changes no row: it fails, whether adding or editing, and is not
// reported as a deleted record.
TEST_F(TransactionTest, SaveThatChangesNoRowFails) {
    ExecSql(path,
            "CREATE TRIGGER drop_add BEFORE INSERT ON k WHEN NEW.n < 0 BEGIN SELECT RAISE(IGNORE); "
            "END; CREATE TRIGGER drop_edit BEFORE UPDATE ON k WHEN NEW.n < 0"
            " BEGIN SELECT RAISE(IGNORE); END;");
    auto db = OpenDb(path);
    auto rs = db.OpenRecordset("select * from k");
    const std::string noRow = "The record was not saved: the table changed no row";
    EXPECT_EQ(ErrorOf([&] { add(rs, "B", -1); }).substr(0, noRow.size()), noRow);
    rs.MoveFirst();
    rs.Edit();
    rs.Fields("n").SetValue(-5);
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }).substr(0, noRow.size()), noRow);
    EXPECT_EQ(rows(), (Rows{{"A", 1}}));
}

}  // namespace
}  // namespace kelvane::test
