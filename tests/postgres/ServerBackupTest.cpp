#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "PgFixture.h"
#include "db/DBEngine.h"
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

// The whole backup is read before the database is dumped or touched: a dump cut short (a
// full disk, a copy stopped half-way) is refused with nothing made and nothing changed.
TEST_F(ServerBackupTest, ADumpCutShortIsRefusedBeforeAnythingIsDumpedOrChanged) {
    for (int i = 0; i < 200; ++i)
        Sql("INSERT INTO \"cProdgrp\" VALUES ('acc', 'Q" + std::to_string(i) + "')");
    const std::string folder = folder_.path().string();
    const std::string whole = ReadFileBytes(BackupServerDatabase(name(), password(), folder));
    Sql("DELETE FROM \"cProdgrp\" WHERE \"ProdGrp\" LIKE 'Q%'");
    const fs::path cuts = folder_.file("cuts");
    fs::create_directory(cuts);
    for (const std::size_t size : {whole.size() / 2, whole.size() - 10}) {
        SCOPED_TRACE(size);
        const std::string cut = (cuts / std::to_string(size)).string();
        WriteFileBytes(cut, whole.substr(0, size));
        try {
            RestoreServerDatabase(name(), password(), cut, folder);
            ADD_FAILURE() << "a dump cut short was restored";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("pg_restore failed"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(Content(), "P1,P2");
        EXPECT_EQ(FilesIn(folder_.path()), (std::vector<std::string>{Numbered("001"), "cuts"}));
    }
}

// What was made in the database after its dump: the work table a run as source makes (with the
// case-blind collation it declares), a view over a dumped table, a function, a type, a table
// in a schema of its own. After the restore the database holds exactly what the dump holds.
TEST_F(ServerBackupTest, RestoreLeavesExactlyWhatTheDumpHolds) {
    const char* const objects =
        "SELECT kind || ' ' || name FROM ("
        " SELECT 'relation' AS kind, n.nspname || '.' || c.relname AS name FROM pg_class c"
        "  JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'v', 'S')"
        "  AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE "
        "'pg_toast%'"
        " UNION ALL SELECT 'collation', collname FROM pg_collation WHERE collnamespace ="
        "  'public'::regnamespace"
        " UNION ALL SELECT 'function', proname FROM pg_proc WHERE pronamespace ="
        "  'public'::regnamespace"
        " UNION ALL SELECT 'type', typname FROM pg_type WHERE typnamespace = 'public'::regnamespace"
        "  AND typtype IN ('d', 'e')) o ORDER BY 1";
    const struct {
        const char* name;
        bool collationInDump;  // the engine had made its collation before the dump
    } cases[] = {{"the dump holds the case-blind collation", true},
                 {"the collation was made after the dump", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("DROP TABLE IF EXISTS \"AccountTransfer\"; DROP VIEW IF EXISTS groups;"
            "DROP COLLATION IF EXISTS kelvane_nocase");
        if (c.collationInDump) {
            Sql("CREATE COLLATION kelvane_nocase (provider = icu, locale = 'und-u-ks-level2', "
                "deterministic = false)");
        }
        const std::string folder = folder_.path().string();
        const std::string backup = BackupServerDatabase(name(), password(), folder);
        const auto dumped = Rows(objects);
        {
            // The run's work table, made by the engine as a run makes it.
            db::DBEngine engine;
            db::Database source = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
            db::TableDef def = source.CreateTableDef("AccountTransfer");
            def.Fields().Append(def.CreateField("Paragraph", db::FieldType::Text));
            source.TableDefs().Append(def);
            source.Close();
        }
        Sql("INSERT INTO \"AccountTransfer\" VALUES ('a paragraph')");
        Sql("CREATE VIEW groups AS SELECT \"ProdGrp\" FROM \"cProdgrp\";"
            "CREATE FUNCTION later() RETURNS int LANGUAGE sql AS 'SELECT 1';"
            "CREATE DOMAIN positive AS int CHECK (VALUE > 0);"
            "CREATE SCHEMA desk; CREATE TABLE desk.notes (n text);"
            "INSERT INTO \"cProdgrp\" VALUES ('acc', 'P9')");
        ASSERT_NE(Rows(objects), dumped);

        RestoreServerDatabase(name(), password(), backup, folder);

        EXPECT_EQ(Rows(objects), dumped);
        EXPECT_EQ(Content(), "P1,P2");
    }
}

// A restore would drop what a run is saving: while a run holds the database (from before its
// backup), or an account's lock as a run of an earlier version does, the restore is refused
// before anything is dumped or changed; and so it is while another restore is under way.
TEST_F(ServerBackupTest, ARestoreIsRefusedWhileARunImports) {
    const std::string folder = folder_.path().string();
    const std::string backup = BackupServerDatabase(name(), password(), folder);
    Sql("INSERT INTO \"cProdgrp\" VALUES ('acc', 'P9')");
    enum class Holder { Run, Account, Restore };
    const struct {
        const char* name;
        Holder holder;
        const char* says;
    } cases[] = {
        {"a run's lock on the database", Holder::Run, "a Kelvane run is importing into it"},
        {"an account's lock", Holder::Account, "a Kelvane run is importing into it"},
        {"another restore", Holder::Restore, "another restore of it is under way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            db::DBEngine engine;
            std::optional<db::NameLock> database;
            std::optional<AdvisoryLock> account;
            if (c.holder == Holder::Account) {
                account.emplace(AdvisoryLock::Take(open(), "ACC"));
            } else {
                database = engine.TryLockDatabase(
                    db::DatabaseName::Parse(name()),
                    c.holder == Holder::Run ? db::DatabaseUse::Run : db::DatabaseUse::Restore,
                    ";PWD=" + password());
                ASSERT_TRUE(database);
            }
            try {
                RestoreServerDatabase(name(), password(), backup, folder);
                ADD_FAILURE() << "restored under a run";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            }
            EXPECT_EQ(Content(), "P1,P2,P9");
            EXPECT_EQ(FilesIn(folder_.path()), (std::vector<std::string>{Numbered("001")}));
        }
    }
    RestoreServerDatabase(name(), password(), backup, folder);
    EXPECT_EQ(Content(), "P1,P2");
}

// Runs share the database's lock with each other; a restore holds it alone.
TEST_F(ServerBackupTest, RunsShareTheDatabaseWhileARestoreHoldsItAlone) {
    db::DBEngine engine;
    const std::string connect = ";PWD=" + password();
    const auto database = db::DatabaseName::Parse(name());
    auto first = engine.TryLockDatabase(database, db::DatabaseUse::Run, connect);
    auto second = engine.TryLockDatabase(database, db::DatabaseUse::Run, connect);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(engine.TryLockDatabase(database, db::DatabaseUse::Restore, connect));
    first.reset();
    EXPECT_FALSE(engine.TryLockDatabase(database, db::DatabaseUse::Restore, connect));
    second.reset();
    auto restore = engine.TryLockDatabase(database, db::DatabaseUse::Restore, connect);
    ASSERT_TRUE(restore);
    EXPECT_FALSE(engine.TryLockDatabase(database, db::DatabaseUse::Run, connect));
    EXPECT_FALSE(engine.TryLockDatabase(database, db::DatabaseUse::Restore, connect));
    // A file needs no lock of this kind: its run holds the file itself.
    WriteFileBytes(folder_.file("target.mdb"), "");
    EXPECT_TRUE(engine.TryLockDatabase(db::DatabaseName::Parse(folder_.file("target.mdb")),
                                       db::DatabaseUse::Run, ""));
}

TEST_F(ServerBackupTest, ADumpNamesTheDatabaseItWasMadeOf) {
    const std::string backup = BackupServerDatabase(name(), password(), folder_.path().string());
    EXPECT_EQ(DumpedDatabase(name(), backup), database());
    WriteFileBytes(folder_.file("text"), "no dump at all");
    EXPECT_THROW(DumpedDatabase(name(), folder_.file("text")), Error);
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
