// A file is taken for what it was when its name was taken apart: the lock, the engine and the
// backup each refuse a file put in its place since, and write nothing; a file changed in place
// is still that file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/BackupCopy.h"
#include "db/DBEngine.h"
#include "db/DatabaseName.h"
#include "db/Error.h"
#include "db/files/FileLock.h"
#include "jet/JetFiles.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// What is done with the name once taken apart; throws what it refuses with.
using Use = std::function<void(const db::DatabaseName& name)>;

struct Step {
    const char* what;
    Use use;
    // The refusal starts with this before the file's name and the reason.
    std::string prefix;
};

struct Change {
    const char* what;
    // Changes the file `path` names after its name was taken apart.
    std::function<void(const TempDir& dir, const std::string& path)> make;
    bool refused;
};

// Another database of the same kind put in the file's place under its name, as a program
// saving through a temporary file and a rename would.
void renamedOver(const TempDir& dir, const std::string& path, bool jet) {
    const std::string other = dir.file("other.tmp");
    if (jet) {
        fs::copy_file(JetDataFile("complaints/complaints-source-jet4.mdb"), other);
    } else {
        ExecSql(other, "CREATE TABLE other (b TEXT);");
    }
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
}

void symlinkedOver(const TempDir& dir, const std::string& path, bool jet) {
    const std::string other = dir.file("elsewhere.db");
    if (jet) {
        fs::copy_file(JetDataFile("complaints/complaints-source-jet4.mdb"), other);
    } else {
        ExecSql(other, "CREATE TABLE other (b TEXT);");
    }
    fs::remove(path);
    fs::create_symlink(other, path);
}

TEST(ReplacedFile, IsRefusedByTheLockTheEngineAndTheBackupNotFollowed) {
    const Step steps[] = {
        {"lock", [](const db::DatabaseName& n) { db::FileLock lock(n.path(), n.id()); }, ""},
        {"engine",
         [](const db::DatabaseName& n) {
             db::DBEngine engine;
             engine.OpenDatabase(n, false, false, ";PWD=").Close();
         },
         ""},
        {"backup", [](const db::DatabaseName& n) { BackupCopy(n, n.path() + ".001", ""); },
         "Cannot make the backup copy "},
    };
    for (const bool jet : {false, true}) {
        const Change changes[] = {
            {"renamed over",
             [jet](const TempDir& d, const std::string& p) { renamedOver(d, p, jet); }, true},
            {"symbolic link put in its place",
             [jet](const TempDir& d, const std::string& p) { symlinkedOver(d, p, jet); }, true},
            {"written in place",
             [jet](const TempDir&, const std::string& p) {
                 if (!jet) {
                     ExecSql(p, "CREATE TABLE later (c TEXT);");
                     return;
                 }
                 // Every byte written again through the same file.
                 const std::string bytes = ReadFileBytes(p);
                 std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << bytes;
             },
             false},
        };
        for (const Step& step : steps) {
            // The engine converts an Access file (kelvane-convert): the backup and the lock
            // treat it as any file.
            for (const Change& change : changes) {
                SCOPED_TRACE(std::string(jet ? "Access file, " : "Kelvane file, ") + step.what +
                             ", " + change.what);
                TempDir dir;
                const std::string path = dir.file("target.db");
                if (jet) {
                    fs::copy_file(JetDataFile("complaints/complaints-target-jet4.mdb"), path);
                } else {
                    ExecSql(path, "CREATE TABLE t (a TEXT);");
                }
                const db::DatabaseName name = db::DatabaseName::Parse(path);
                change.make(dir, path);
                if (!change.refused) {
                    EXPECT_NO_THROW(step.use(name));
                    continue;
                }
                const std::string expected =
                    "'" + name.path() +
                    "' was replaced by another file after it was chosen: choose the file again";
                try {
                    step.use(name);
                    ADD_FAILURE() << "the file put in its place was taken";
                } catch (const std::exception& e) {
                    const std::string text = e.what();
                    EXPECT_EQ(text.rfind(step.prefix, 0), 0u) << text;
                    EXPECT_NE(text.find(expected), std::string::npos) << text;
                }
                // Nothing was made beside it: no backup, no log of the engine.
                for (const char* suffix : {".001", "-wal", "-journal"}) {
                    EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kelvane::test
