// Every step on a server gives up waiting for a lock that another session holds after the
// lock timeout: reads, saves, the backup's pg_dump and a restore stop with "in use by another
// program (a session holds a lock on TABLE)", and nothing is written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "PgFixture.h"
#include "db/DBEngine.h"
#include "db/Error.h"
#include "db/postgres/LockWait.h"
#include "db/postgres/ServerBackup.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

using db::Error;
using db::Value;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LockTimeoutTest : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped()) return;
        Sql("CREATE TABLE \"cProduct\" (\"Account\" text, \"Product\" text PRIMARY KEY)");
        Sql("INSERT INTO \"cProduct\" VALUES ('acc', 'P1'), ('acc', 'P2')");
        saved_ = db::postgres::LockTimeout();
        db::postgres::SetLockTimeout(400ms);
    }
    void TearDown() override {
        if (!IsSkipped()) db::postgres::SetLockTimeout(saved_);
        PgTest::TearDown();
    }
    std::string Content() const {
        return Rows(
            "SELECT string_agg(\"Account\" || ':' || \"Product\", ',' ORDER BY 2) "
            "FROM \"cProduct\"")[0][0];
    }
    std::size_t FilesIn(const fs::path& folder) const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file();
        return n;
    }

    std::chrono::milliseconds saved_{};
};

TEST_F(LockTimeoutTest, EveryStepStopsWithTheLockedTableNamedAndNothingWritten) {
    const TempDir backups;
    const std::string folder = backups.path().string();
    const std::string backup = db::postgres::BackupServerDatabase(name(), password(), folder);
    db::DBEngine engine;
    // Its statement is prepared now, before any lock: run under the lock, the statement takes
    // its locks when it runs, and the server's error points at no place in it.
    const char* const read = "select * from cProduct where ucase(Account) = ?";
    db::Database early = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
    early.OpenRecordset(read, {Value("ACC")});
    struct Case {
        const char* step;
        const char* held;  // what the other session does in its open transaction
        std::function<void()> run;
        std::size_t newFiles;  // backups the step leaves in the folder
    };
    const auto save = [&](const char* sql) {
        return [&, sql] {
            db::Database db = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
            db::Recordset rs = db.OpenRecordset("select * from cProduct where Product = 'P1'");
            db.BeginTrans();
            if (std::string(sql) == "add") {
                rs.AddNew();
                rs.Fields("Account").SetValue(Value("acc"));
                rs.Fields("Product").SetValue(Value("P3"));
            } else {
                rs.Edit();
                rs.Fields("Account").SetValue(Value("changed"));
            }
            rs.Update();
            db.CommitTrans();
        };
    };
    const Case cases[] = {
        {"a read", "LOCK TABLE \"cProduct\" IN ACCESS EXCLUSIVE MODE",
         [&] {
             db::Database db = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
             db.OpenRecordset(read, {Value("ACC")});
         },
         0},
        {"a read prepared before", "LOCK TABLE \"cProduct\" IN ACCESS EXCLUSIVE MODE",
         [&] { early.OpenRecordset(read, {Value("ACC")}); }, 0},
        {"a save of a row another session changes",
         "UPDATE \"cProduct\" SET \"Account\" = "
         "'other' WHERE \"Product\" = 'P1'",
         save("edit"), 0},
        {"an added row", "LOCK TABLE \"cProduct\" IN EXCLUSIVE MODE", save("add"), 0},
        {"the backup's pg_dump", "LOCK TABLE \"cProduct\" IN ACCESS EXCLUSIVE MODE",
         [&] { db::postgres::BackupServerDatabase(name(), password(), folder); }, 0},
        // The restore's dump of the state before may share the reader's lock; its pg_restore,
        // which drops the table, may not.
        {"a restore", "SELECT * FROM \"cProduct\"",
         [&] { db::postgres::RestoreServerDatabase(name(), password(), backup, folder); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const std::string before = Content();
        const std::size_t files = FilesIn(backups.path());
        const auto other = open();
        other->exec("BEGIN");
        other->exec(c.held);
        const auto started = std::chrono::steady_clock::now();
        try {
            c.run();
            ADD_FAILURE() << "went on under the other session's lock";
        } catch (const Error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("in use by another program (a session holds a lock on cProduct)"),
                      std::string::npos)
                << text;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        other->exec("ROLLBACK");
        EXPECT_EQ(Content(), before);
        EXPECT_EQ(FilesIn(backups.path()), files + c.newFiles);
    }
    // With the lock gone, the same steps go through.
    EXPECT_NO_THROW(db::postgres::BackupServerDatabase(name(), password(), folder));
}

}  // namespace
}  // namespace kelvane::test
