// One file opened twice at once (source and target the same file), and the state the file is
// left in when the layer closes it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "DbTestHelpers.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using db::Value;

const char* const kByAccount = "select * from cProdgrp where ucase(Account) = ucase(?)";

void expectWhole(const std::string& path) {
    for (const char* extra : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(path + extra)) << extra;
    EXPECT_EQ(QueryRows(path, "PRAGMA journal_mode")[0][0], Value("delete"));
    EXPECT_EQ(QueryRows(path, "PRAGMA integrity_check")[0][0], Value("ok"));
}

class SameFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string rows;
        for (int i = 0; i < 50; ++i) {
            rows += "INSERT INTO cProdgrp VALUES ('ACME',' ','01012020','ann','K" +
                    std::to_string(i) + "','Group " + std::to_string(i) + "');";
        }
        MakeComplaintDb(path, rows);
    }
    TempDir dir;
    std::string path = dir.file("db.mdb");
};

// Copying an account's rows onto the same account of the same table ends after the rows that
// were there when the copy began, whether it saves through the reading handle or another one.
TEST_F(SameFileTest, CopyingATableOntoItselfEnds) {
    for (const bool twoHandles : {false, true}) {
        SCOPED_TRACE(twoHandles ? "two handles" : "one handle");
        TempDir here;
        const std::string file = here.file("db.mdb");
        fs::copy_file(path, file);
        auto source = OpenDb(file);
        auto target = twoHandles ? OpenDb(file) : db::Database(std::move(source));
        db::Database& reader = twoHandles ? source : target;

        auto rsSource = reader.OpenRecordset(kByAccount, {"acme"});
        auto rsTarget = target.OpenRecordset(kByAccount, {"acme"});
        long copied = 0;
        for (rsSource.MoveFirst(); !rsSource.Eof(); rsSource.MoveNext()) {
            ASSERT_LT(copied, 1000) << "the copy does not end";
            rsTarget.AddNew();
            for (int i = 0; i < rsTarget.Fields().Count(); ++i) {
                auto f = rsTarget.Fields(i);
                f.SetValue(rsSource.Fields(f.Name()));
            }
            rsTarget.Fields("LastUser").SetValue("copy");
            rsTarget.Update();
            ++copied;
        }
        EXPECT_EQ(copied, 50);
        // Every save is in the file at once, seen by another reader while both are open.
        EXPECT_EQ(QueryRows(file, "SELECT count(*) FROM cProdgrp WHERE LastUser = 'copy'")[0][0],
                  Value(50));
        source.Close();
        target.Close();
        expectWhole(file);
        EXPECT_EQ(QueryRows(file, "SELECT count(*) FROM cProdgrp")[0][0], Value(100));
    }
}

TEST_F(SameFileTest, ReadsThroughOneHandleSeeSavesThroughTheOther) {
    auto a = OpenDb(path);
    auto b = OpenDb(path);
    auto reading = a.OpenRecordset("select * from cProdgrp order by ProdGrp");
    auto writing = b.OpenRecordset("select * from cProdgrp where ProdGrp = 'K1'");
    writing.Edit();
    writing.Fields("Descr").SetValue("changed by b");
    writing.Update();
    reading.MoveNext();
    EXPECT_EQ(reading.Fields("ProdGrp").GetValue(), Value("K1"));
    EXPECT_EQ(reading.Fields("Descr").GetValue(), Value("changed by b"));

    // And the other way round, while both recordsets stay open.
    reading.Edit();
    reading.Fields("Descr").SetValue("changed by a");
    reading.Update();
    auto again = b.OpenRecordset("select Descr from cProdgrp where ProdGrp = 'K1'");
    EXPECT_EQ(again.Fields(0).GetValue(), Value("changed by a"));
}

TEST_F(SameFileTest, TheLastCloseLeavesTheFileWholeWhicheverClosesFirst) {
    auto first = OpenDb(path);
    auto second = OpenDb(path);
    auto rs = first.OpenRecordset("select * from cProdgrp");
    first.Close();  // the other handle still has the file open
    auto add = second.OpenRecordset("select * from cProdgrp");
    add.AddNew();
    add.Fields("ProdGrp").SetValue("after");
    add.Update();
    second.Close();
    expectWhole(path);
    EXPECT_EQ(QueryRows(path, "SELECT count(*) FROM cProdgrp WHERE ProdGrp = 'after'")[0][0],
              Value(1));
}

TEST_F(SameFileTest, SavedRowsSurviveTheProgramBeingKilledRightAfterUpdate) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto db = OpenDb(path);
        auto rs = db.OpenRecordset(kByAccount, {"NEW"});
        for (const char* key : {"N1", "N2"}) {
            rs.AddNew();
            rs.Fields("Account").SetValue("NEW");
            rs.Fields("ProdGrp").SetValue(key);
            rs.Update();
        }
        rs.AddNew();  // being added, not saved
        rs.Fields("Account").SetValue("NEW");
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(QueryRows(path, "PRAGMA integrity_check")[0][0], Value("ok"));
    EXPECT_EQ(RawColumn(path, "SELECT ProdGrp FROM cProdgrp WHERE Account = 'NEW' ORDER BY rowid"),
              Texts({"N1", "N2"}));
    // Opened and closed again, the file is whole on its own.
    OpenDb(path).Close();
    expectWhole(path);
}

}  // namespace
}  // namespace kelvane::test
