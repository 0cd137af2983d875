/*
 * Tests the .ldb file that marks a database as in use: its name, its bytes, how long it lives and
 * whom it keeps out. Entry builds the bytes a lock file should hold, and Refusal tries to take the
 * lock and gives back the message. The tests lay such bytes beside a small dummy database, then
 * look at the message and at what became of the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/Error.h"
#include "db/jet/AccessLockFile.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using db::detail::AccessLockFile;

// One lock-file entry: a computer's name and a user's, 32 bytes each.
std::string Entry(const std::string& computer, const std::string& user = "Admin") {
    // The name replaces as many zero bytes as it is long, so the entry stays 64 bytes. A computer
    // name over 32 bytes would be partly overwritten by the user's.
    std::string e(64, '\0');
    e.replace(0, computer.size(), computer);
    e.replace(32, user.size(), user);
    return e;
}

// Gives an empty text when the lock was granted; that lock is let go again before the return.
std::string Refusal(const std::string& database) {
    try {
        AccessLockFile lock(database);
    } catch (const db::Error& e) {
        return e.what();
    }
    return "";
}

TEST(AccessLockFileTest, NamedLikeTheDatabaseWithTheLdbEnding) {
    EXPECT_EQ(AccessLockFile::PathFor("/data/Complaints.mdb"), "/data/Complaints.ldb");
    // The dot in the folder name starts no ending, so .ldb is appended here instead of replacing
    // anything.
    EXPECT_EQ(AccessLockFile::PathFor("/data/v1.2/db"), "/data/v1.2/db.ldb");
    // A computer with two entries is listed once, at its first place.
    EXPECT_EQ(AccessLockFile::ComputersIn(Entry("DESK-7") + Entry("LAPTOP") + Entry("DESK-7")),
              (std::vector<std::string>{"DESK-7", "LAPTOP"}));
}

TEST(AccessLockFileTest, HeldWhileItLivesWithThisComputersNameAndRemovedAfter) {
    TempDir dir;
    const std::string db = dir.file("complaints.mdb");
    WriteFileBytes(db, "x");
    const std::string ldb = dir.file("complaints.ldb");
    {
        AccessLockFile lock(db);
        EXPECT_EQ(ReadFileBytes(ldb), Entry(AccessLockFile::ComputerName()));
        // A second writer, in this process or another, is refused while it is held.
        EXPECT_NE(Refusal(db).find("is in use by another program"), std::string::npos);
        // The refused attempt must not take the holder's file away with it.
        EXPECT_TRUE(fs::exists(ldb));
    }
    EXPECT_FALSE(fs::exists(ldb));
}

TEST(AccessLockFileTest, AnotherProgramsLockFileRefusesAndSaysHowToTellAStaleOne) {
    TempDir dir;
    const std::string db = dir.file("complaints.mdb");
    WriteFileBytes(db, "x");
    const std::string ldb = dir.file("complaints.ldb");
    struct Case {
        const char* name;
        std::string bytes;
        const char* naming;
    };
    // The third case shows that this computer's name alone does not make a file the program's own:
    // the user differs from the one it writes. An empty file names nobody, so its message goes
    // straight on to the advice.
    const std::vector<Case> cases = {
        {"Access on another computer", Entry("ACCOUNTS-PC"), "names the computer ACCOUNTS-PC"},
        {"two users", Entry("ACCOUNTS-PC") + Entry(AccessLockFile::ComputerName()),
         "names the computers ACCOUNTS-PC and "},
        {"this computer, another user", Entry(AccessLockFile::ComputerName(), "mary"),
         "names the computer"},
        {"empty", "", "lies beside it. Close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ldb, c.bytes);
        const std::string refusal = Refusal(db);
        EXPECT_NE(refusal.find("'" + db + "' is in use by another program"), std::string::npos)
            << refusal;
        EXPECT_NE(refusal.find(c.naming), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("is stale"), std::string::npos) << refusal;
        EXPECT_EQ(ReadFileBytes(ldb), c.bytes) << "another program's lock file is left alone";
    }
}

// One that a stopped run of this program left on this computer is taken over, and removed at
// the end as its own.
TEST(AccessLockFileTest, ItsOwnLeftoverIsTakenOver) {
    TempDir dir;
    const std::string db = dir.file("complaints.mdb");
    WriteFileBytes(db, "x");
    const std::string ldb = dir.file("complaints.ldb");
    // The same bytes a live lock writes, but with no holder, so the constructor must succeed here.
    WriteFileBytes(ldb, Entry(AccessLockFile::ComputerName()));
    {
        AccessLockFile lock(db);
        EXPECT_EQ(ReadFileBytes(ldb), Entry(AccessLockFile::ComputerName()));
    }
    EXPECT_FALSE(fs::exists(ldb));
}

}  // namespace
}  // namespace kelvane::test
