// A name is taken apart once: every kind of file and server name gives the value, or the
// refusal, that the engine would give it, and the value keeps what it read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "db/DatabaseName.h"
#include "db/Error.h"
#include "jet/JetFiles.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using db::DatabaseKind;
using db::DatabaseName;

struct NameCase {
    const char* what;
    // Makes what the name leads to in `dir` and returns the name.
    std::function<std::string(const TempDir& dir)> make;
    DatabaseKind kind;
    // Empty when the name is taken; else the refusal ("%" stands for the quoted name).
    std::string refusal;
};

std::string copyOf(const TempDir& dir, const std::string& dataFile) {
    const std::string path = dir.file(fs::path(dataFile).filename().string());
    fs::copy_file(JetDataFile(dataFile), path);
    return path;
}

TEST(DatabaseName, EveryKindOfNameGivesItsValueOrItsRefusal) {
    const NameCase cases[] = {
        {"plain Kelvane file",
         [](const TempDir& d) {
             ExecSql(d.file("acc.db"), "CREATE TABLE t (a TEXT);");
             return d.file("acc.db");
         },
         DatabaseKind::Kelvane, ""},
        {"encrypted Kelvane file",
         [](const TempDir& d) {
             ExecSql(d.file("acc.db"), "CREATE TABLE t (a TEXT);", "pw");
             return d.file("acc.db");
         },
         DatabaseKind::Kelvane, ""},
        {"Jet 3 file",
         [](const TempDir& d) { return copyOf(d, "access-made/V1997/testV1997.mdb"); },
         DatabaseKind::Jet3, ""},
        {"Jet 4 file",
         [](const TempDir& d) { return copyOf(d, "complaints/complaints-target-jet4.mdb"); },
         DatabaseKind::Jet4, ""},
        {"ACE file", [](const TempDir& d) { return copyOf(d, "ASampleDatabase.accdb"); },
         DatabaseKind::Ace, ""},
        {"Access signature cut short",
         [](const TempDir& d) {
             WriteFileBytes(d.file("cut.mdb"), std::string(4, '\0') + "Standard Jet DB" + '\0');
             return d.file("cut.mdb");
         },
         DatabaseKind::Jet3, ""},
        {"empty file",
         [](const TempDir& d) {
             WriteFileBytes(d.file("empty.mdb"), "");
             return d.file("empty.mdb");
         },
         DatabaseKind::Kelvane, ""},
        {"missing file", [](const TempDir& d) { return d.file("gone.mdb"); }, DatabaseKind::Kelvane,
         "Could not find file %."},
        {"file under a missing folder", [](const TempDir& d) { return d.file("no/acc.mdb"); },
         DatabaseKind::Kelvane, "Could not find file %."},
        {"folder",
         [](const TempDir& d) {
             fs::create_directory(d.file("acc.mdb"));
             return d.file("acc.mdb");
         },
         DatabaseKind::Kelvane, "% is not a file"},
        {"FIFO",
         [](const TempDir& d) {
             ::mkfifo(d.file("acc.mdb").c_str(), 0600);
             return d.file("acc.mdb");
         },
         DatabaseKind::Kelvane, "% is not a file"},
        {"dangling symbolic link",
         [](const TempDir& d) {
             fs::create_symlink(d.file("gone.mdb"), d.file("link.mdb"));
             return d.file("link.mdb");
         },
         DatabaseKind::Kelvane, "Could not find file %."},
        {"symbolic link to a folder",
         [](const TempDir& d) {
             fs::create_directory(d.file("data"));
             fs::create_symlink(d.file("data"), d.file("link.mdb"));
             return d.file("link.mdb");
         },
         DatabaseKind::Kelvane, "% is not a file"},
        // Relative links: the file's name alone looks like a server's, the path never does.
        {"symbolic link to a file named like a server URI",
         [](const TempDir& d) {
             fs::create_directory(d.file("postgresql:"));
             ExecSql(d.file("postgresql:/acc"), "CREATE TABLE t (a TEXT);");
             fs::create_symlink("postgresql:/acc", d.file("link.db"));
             return d.file("link.db");
         },
         DatabaseKind::Kelvane, ""},
        {"symbolic link to an Access file named like a server keyword form",
         [](const TempDir& d) {
             fs::copy_file(JetDataFile("complaints/complaints-source-jet4.mdb"),
                           d.file("host=h dbname=acc"));
             fs::create_symlink("host=h dbname=acc", d.file("link.mdb"));
             return d.file("link.mdb");
         },
         DatabaseKind::Jet4, ""},
        {"server URI", [](const TempDir&) { return std::string("postgresql://alice@h/acc"); },
         DatabaseKind::Server, ""},
        {"server keyword form",
         [](const TempDir&) { return std::string("host=/run/pg dbname=acc user=bob"); },
         DatabaseKind::Server, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string text = c.make(dir);
        if (!c.refusal.empty()) {
            std::string expected = c.refusal;
            expected.replace(expected.find('%'), 1, "'" + text + "'");
            try {
                DatabaseName::Parse(text);
                ADD_FAILURE() << "taken: " << text;
            } catch (const db::Error& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
            continue;
        }
        const DatabaseName name = DatabaseName::Parse(text);
        EXPECT_EQ(name.given(), text);
        EXPECT_EQ(name.kind(), c.kind);
        EXPECT_EQ(name.isServer(), c.kind == DatabaseKind::Server);
        EXPECT_EQ(name.isAccess(), c.kind == DatabaseKind::Jet3 || c.kind == DatabaseKind::Jet4 ||
                                       c.kind == DatabaseKind::Ace);
        if (name.isServer()) {
            EXPECT_EQ(name.path(), text);
            EXPECT_EQ(name.server().database(), "acc");
        } else {
            EXPECT_EQ(name.path(), fs::canonical(text).string());
            struct stat st;
            ASSERT_EQ(::stat(text.c_str(), &st), 0);
            EXPECT_EQ(name.id(), (db::FileId{st.st_dev, st.st_ino}));
            EXPECT_THROW(name.server(), db::Error);
        }
    }
}

// Every other way to the same file gives its one real path and identity.
TEST(DatabaseName, OtherNamesOfAFileGiveItsRealPathAndIdentity) {
    TempDir dir;
    fs::create_directory(dir.file("data"));
    const std::string file = dir.file("data/acc.db");
    ExecSql(file, "CREATE TABLE t (a TEXT);");
    fs::create_symlink(file, dir.file("link.db"));
    fs::create_hard_link(file, dir.file("hard.db"));
    const DatabaseName real = DatabaseName::Parse(file);
    EXPECT_EQ(real.path(), fs::canonical(file).string());
    for (const std::string& other :
         {dir.file("link.db"), dir.file("data/../data/./acc.db"), dir.file("hard.db")}) {
        SCOPED_TRACE(other);
        const DatabaseName name = DatabaseName::Parse(other);
        EXPECT_EQ(name.id(), real.id());
        EXPECT_EQ(name.given(), other);
        if (other != dir.file("hard.db")) {
            EXPECT_EQ(name.path(), real.path());
        }
    }
}

// What the file was when it was named holds for the value: its kind is not read again.
TEST(DatabaseName, KeepsTheKindReadWhenTheNameWasGiven) {
    TempDir dir;
    const std::string path = copyOf(dir, "complaints/complaints-source-jet4.mdb");
    const DatabaseName name = DatabaseName::Parse(path);
    fs::remove(path);
    ExecSql(path, "CREATE TABLE t (a TEXT);");
    EXPECT_EQ(name.kind(), DatabaseKind::Jet4);
    EXPECT_EQ(DatabaseName::Parse(path).kind(), DatabaseKind::Kelvane);
}

// A server name holding a password is refused and the refusal does not show it.
TEST(DatabaseName, RefusesAServerNameHoldingAPassword) {
    for (const char* text :
         {"postgresql://alice:s3cr3t@h0st/acc", "host=h0st dbname=acc password=s3cr3t"}) {
        SCOPED_TRACE(text);
        try {
            DatabaseName::Parse(text);
            ADD_FAILURE() << "taken";
        } catch (const db::Error& e) {
            EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kelvane::test
