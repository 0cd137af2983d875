#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "PgFixture.h"
#include "db/Error.h"
#include "db/postgres/AdvisoryLock.h"
#include "db/postgres/PgSession.h"
#include "db/postgres/ServerBackup.h"
#include "db/postgres/ServerName.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

using db::Error;
using namespace db::postgres;
namespace fs = std::filesystem;

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The program `name` as PATH finds it.
std::string InPath(const std::string& name) {
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

class ServerBackupTest : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped()) return;
        Sql("CREATE TABLE \"cProdgrp\" (\"Account\" text, \"ProdGrp\" text PRIMARY KEY)");
        Sql("INSERT INTO \"cProdgrp\" VALUES ('acc', 'P1'), ('acc', 'P2')");
        stem_ = ServerName::Parse(name()).fileStem();
    }
    std::string Numbered(const char* digits) const { return stem_ + "." + digits; }
    std::string Content() const {
        return Rows("SELECT string_agg(\"ProdGrp\", ',' ORDER BY 1) FROM \"cProdgrp\"")[0][0];
    }

    TempDir folder_;
    std::string stem_;
};

TEST_F(ServerBackupTest, DumpsIntoTheNextFreeNumberAndLeavesNoTemporaryFile) {
    WriteFileBytes(folder_.file(Numbered("002")), "someone else's");
    const std::string folder = folder_.path().string();
    EXPECT_EQ(BackupServerDatabase(name(), password(), folder), folder_.file(Numbered("001")));
    EXPECT_EQ(BackupServerDatabase(name(), password(), folder), folder_.file(Numbered("003")));
    EXPECT_EQ(FilesIn(folder_.path()),
              (std::vector<std::string>{Numbered("001"), Numbered("002"), Numbered("003")}));
    // pg_dump's custom format.
    EXPECT_EQ(ReadFileBytes(folder_.file(Numbered("001"))).substr(0, 5), "PGDMP");
}

// A partial dump whose writer is gone is removed by the next backup; one that another desk is
// writing (it holds the file's lock) is left to it.
TEST_F(ServerBackupTest, ABackupRemovesPartialDumpsThatNoBackupIsWriting) {
    const std::string stale = folder_.file(stem_ + ".tmp-AbC123");
    const std::string live = folder_.file(stem_ + ".tmp-XyZ789");
    WriteFileBytes(stale, "PGDMP cut short");
    WriteFileBytes(live, "PGDMP being written");
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string folder = folder_.path().string();
    EXPECT_EQ(BackupServerDatabase(name(), password(), folder), folder_.file(Numbered("001")));
    ::close(held);
    EXPECT_EQ(FilesIn(folder_.path()),
              (std::vector<std::string>{Numbered("001"), stem_ + ".tmp-XyZ789"}));
}

TEST_F(ServerBackupTest, RestoreBringsBackTheDumpAfterDumpingTheStateBefore) {
    const std::string folder = folder_.path().string();
    const std::string backup = BackupServerDatabase(name(), password(), folder);
    Sql("DELETE FROM \"cProdgrp\" WHERE \"ProdGrp\" = 'P1'");
    Sql("INSERT INTO \"cProdgrp\" VALUES ('acc', 'P9')");
    ASSERT_EQ(Content(), "P2,P9");

    const std::string before = RestoreServerDatabase(name(), password(), backup, folder);
    EXPECT_EQ(before, folder_.file(Numbered("002")));
    EXPECT_EQ(Content(), "P1,P2");
    // And the restore itself can be undone.
    RestoreServerDatabase(name(), password(), before, folder);
    EXPECT_EQ(Content(), "P2,P9");
}

TEST_F(ServerBackupTest, AFailedRestoreChangesNothing) {
    const std::string folder = folder_.path().string();
    WriteFileBytes(folder_.file("damaged"), "PGDMP but not really a dump");
    EXPECT_THROW(RestoreServerDatabase(name(), password(), folder_.file("damaged"), folder), Error);
    EXPECT_EQ(Content(), "P1,P2");
    EXPECT_THROW(RestoreServerDatabase(name(), password(), folder_.file("absent"), folder), Error);
}

// A restore would drop what a run is saving: while a run holds its account's lock, the
// restore is refused before anything is dumped or changed.
TEST_F(ServerBackupTest, ARestoreIsRefusedWhileARunImports) {
    const std::string folder = folder_.path().string();
    const std::string backup = BackupServerDatabase(name(), password(), folder);
    Sql("INSERT INTO \"cProdgrp\" VALUES ('acc', 'P9')");
    {
        const auto run = open();
        const auto lock = AdvisoryLock::TryTake(run, "ACC");
        ASSERT_TRUE(lock);
        try {
            RestoreServerDatabase(name(), password(), backup, folder);
            ADD_FAILURE() << "restored under a run";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("a Kelvane run is importing into it"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(Content(), "P1,P2,P9");
        EXPECT_EQ(FilesIn(folder_.path()), (std::vector<std::string>{Numbered("001")}));
    }
    RestoreServerDatabase(name(), password(), backup, folder);
    EXPECT_EQ(Content(), "P1,P2");
}

TEST_F(ServerBackupTest, AWrongPasswordFailsTheDumpAndLeavesNoFile) {
    const std::string folder = folder_.path().string();
    try {
        BackupServerDatabase(name(), "Wrong-Password-77", folder);
        FAIL() << "dumped with a wrong password";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("password authentication failed"), std::string::npos) << text;
        EXPECT_EQ(text.find("Wrong-Password-77"), std::string::npos) << text;
    }
    EXPECT_TRUE(FilesIn(folder_.path()).empty());
}

// A pg_dump and a pg_restore in front of the real ones record how they were called: the
// password reaches them only as an inherited descriptor of a file that is on no disk, and no
// secret of this program is in their environment.
TEST_F(ServerBackupTest, ThePasswordReachesTheToolsOnlyThroughAnInheritedDescriptor) {
    TempDir bin;
    const std::string log = bin.file("log");
    for (const char* tool : {"pg_dump", "pg_restore"}) {
        const std::string real = InPath(tool);
        ASSERT_FALSE(real.empty()) << tool;
        WriteFileBytes(bin.file(tool),
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$0\" \"$@\" >>'" +
                           log +
                           "'\n"
                           "printf 'file %s mode %s on %s\\n' \"$PGPASSFILE\" "
                           "\"$(stat -L -c %a \"$PGPASSFILE\")\" \"$(readlink \"$PGPASSFILE\")\" "
                           ">>'" +
                           log +
                           "'\n"
                           "env | grep -E '^(PGPASSWORD|KELVANE_DB_PASSWORD)=' >>'" +
                           log +
                           "'\n"
                           "exec '" +
                           real + "' \"$@\"\n");
        fs::permissions(bin.file(tool), fs::perms::owner_all);
    }
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin.path().string() + ":" + oldPath).c_str(), 1);
    setenv("PGPASSWORD", "Other-Password-5", 1);
    setenv("KELVANE_DB_PASSWORD", password().c_str(), 1);
    std::string backup;
    EXPECT_NO_THROW(backup = BackupServerDatabase(name(), password(), folder_.path().string()));
    EXPECT_NO_THROW(RestoreServerDatabase(name(), password(), backup, folder_.path().string()));
    unsetenv("KELVANE_DB_PASSWORD");
    unsetenv("PGPASSWORD");
    setenv("PATH", oldPath.c_str(), 1);

    const std::string calls = ReadFileBytes(log);
    EXPECT_EQ(calls.find(password()), std::string::npos) << calls;
    EXPECT_EQ(calls.find("PGPASSWORD"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("KELVANE_DB_PASSWORD"), std::string::npos) << calls;
    EXPECT_NE(calls.find("pg_restore"), std::string::npos) << calls;
    int files = 0;
    for (std::size_t at = 0; (at = calls.find("file ", at)) != std::string::npos; ++at) {
        ++files;
        const std::string line = calls.substr(at, calls.find('\n', at) - at);
        EXPECT_EQ(line.rfind("file /dev/fd/", 0), 0u) << line;
        EXPECT_NE(line.find(" mode 600 "), std::string::npos) << line;
        const std::string target = line.substr(line.find(" on ") + 4);
        EXPECT_FALSE(target.empty()) << line;
        EXPECT_FALSE(fs::exists(target)) << "the password is in a file on disk: " << line;
    }
    // The restore's dump of the state before, and the restore.
    EXPECT_EQ(files, 3) << calls;
    EXPECT_FALSE(backup.empty());
}

// libpq reads the tools' password file by lines: a password with a line break would log in
// and then fail in every pg_dump. Both refuse it, alike and before trying, without showing it.
TEST_F(ServerBackupTest, APasswordWithALineBreakIsRefusedByTheLoginAndTheDumpAlike) {
    const std::string folder = folder_.path().string();
    for (const std::string secret :
         {"Ends-In-Cr-9\r", "Two-Lines-9\nsecond", "Cr-Inside-9\rrest", "\n"}) {
        std::string login, dump;
        try {
            PgSession::Open(name(), secret);
        } catch (const Error& e) {
            login = e.what();
        }
        try {
            BackupServerDatabase(name(), secret, folder);
        } catch (const Error& e) {
            dump = e.what();
        }
        EXPECT_NE(login.find("holds a line break"), std::string::npos) << login;
        EXPECT_NE(dump.find("holds a line break"), std::string::npos) << dump;
        for (const std::string& text : {login, dump}) {
            const std::string firstLine = secret.substr(0, secret.find_first_of("\r\n"));
            if (!firstLine.empty()) {
                EXPECT_EQ(text.find(firstLine), std::string::npos) << text;
            }
        }
        EXPECT_TRUE(FilesIn(folder_.path()).empty());
    }
    // The characters a password file escapes are no reason to refuse: this wrong password
    // reaches the server from both.
    const std::string escaped = "with:colon\\and back slash";
    try {
        PgSession::Open(name(), escaped);
        ADD_FAILURE() << "logged in with a wrong password";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("wrong database password"), std::string::npos)
            << e.what();
    }
    try {
        BackupServerDatabase(name(), escaped, folder);
        ADD_FAILURE() << "dumped with a wrong password";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos)
            << e.what();
    }
}

TEST(ServerBackupFolderTest, FollowsXdgDataHome) {
    TempDir home;
    const char* old = getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const std::string folder = ServerBackupFolder();
    if (old) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(folder, home.file("kelvane/backups"));
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace kelvane::test
