// A target (or source) database on the server, chosen as a file is: dumped before it opens,
// refused before anything is done when its name cannot be used.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/FindFileButtons.h"
#include "app/FormEvents.h"
#include "app/ImportUnderAccountLock.h"
#include "cli/ServerFixture.h"
#include "db/DBEngine.h"
#include "db/postgres/LockWait.h"
#include "db/postgres/ServerName.h"
#include "import/KelvaneState.h"
#include "support/ScriptedControls.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::string>;

// Put into refused names and once into the password setting, so that a message repeating it can be
// found out.
const char* const kSecret = "S3cr3t-in-name";

// Starts each test with a filled source file, a filled complaint database on the server and
// nothing chosen yet. The tests then play the user's choices through the same event functions the
// window calls, and read the outcome from the state, the scripted window and the backup folder.
class ServerTargetTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // A skip in the base SetUp only leaves that function. Without this return the lines below
        // would go on to use a server that is not there.
        if (IsSkipped()) return;
        source = dir.file("source.mdb");
        MakeComplaintDb(source, kPickSourceRows);
        MakeServerComplaintDb(kPickTargetRows);
        // The part of a backup's name before its number: the first dump is stem + ".001".
        stem = db::postgres::ServerName::Parse(name()).fileStem();
    }

    // The source comes first and the target second; the tests look at the outcome only after both.
    void Choose(const std::string& from, const std::string& to) {
        SourceDatabaseChosen(state, window, {from, fs::path(from).filename().string()});
        TargetDatabaseChosen(state, window, {to, ""});
    }
    Items ItemsOf(Control c) const { return window.combos.at(c).items; }

    ScriptedControls window;
    KelvaneState state;
    std::string source;
    std::string stem;
};

// PGPASSWORD is removed so that it cannot stand in for the password setting when the target is
// opened.
TEST_F(ServerTargetTest, TargetIsDumpedThenBothOpenAndTheListsFill) {
    // The password setting is the server's login password (and the file's key).
    ::unsetenv("PGPASSWORD");
    ::setenv("KELVANE_DB_PASSWORD", password().c_str(), 1);
    // SetUp made the source without a password. One setting serves both databases here, so the
    // file is made again with the server's password as its key.
    fs::remove(source);
    MakeComplaintDb(source, kPickSourceRows, password());

    Choose(source, name());

    EXPECT_EQ(window.messageTexts(), Items{});
    EXPECT_EQ(Backups(), Items{stem + ".001"});
    EXPECT_EQ(state.targetBackup, BackupFolder() + "/" + stem + ".001");
    // PGDMP is how an archive in pg_dump's custom format begins, so the backup is more than an
    // empty file with the right name.
    EXPECT_EQ(ReadFileBytes(state.targetBackup).substr(0, 5), "PGDMP");
    ASSERT_TRUE(state.gDBOpen);
    EXPECT_EQ(state.dbTarget->Name(), name());
    EXPECT_TRUE(state.fileLocks.size() == 1);  // the source file's; none for the server
    EXPECT_EQ(ItemsOf(Control::cmboAccountSource), (Items{"SRC-A", "SRC-B"}));
    EXPECT_EQ(ItemsOf(Control::cmboAccountTarget), (Items{"!!New Account!!", "TGT-1"}));
    EXPECT_EQ(ItemsOf(Control::cmboImportUser), (Items{"u-a", "u-b"}));

    // Chosen again, it is dumped again under the next number.
    Sql("INSERT INTO ccaccnts (Account, opstatus) VALUES ('TGT-2',' ')");
    TargetDatabaseChosen(state, window, {name(), ""});
    EXPECT_EQ(Backups(), (Items{stem + ".001", stem + ".002"}));
    // TGT-2 was added after the first opening: seeing it shows that the list was read again.
    EXPECT_EQ(ItemsOf(Control::cmboAccountTarget), (Items{"!!New Account!!", "TGT-1", "TGT-2"}));

    // From before its dump until the window lets it go, the database is held against a
    // restore.
    db::DBEngine engine;
    const std::string connect = ";PWD=" + password();
    const auto database = db::DatabaseName::Parse(name());
    // Asked through an engine apart from the window's, as a restore would be. The same request
    // succeeds after Form_Unload, which shows that the refusal came from the window's hold.
    EXPECT_FALSE(engine.TryLockDatabase(database, db::DatabaseUse::Restore, connect));
    Form_Unload(state);
    EXPECT_TRUE(engine.TryLockDatabase(database, db::DatabaseUse::Restore, connect));
    ::unsetenv("KELVANE_DB_PASSWORD");
}

TEST_F(ServerTargetTest, NameThatCannotBeUsedOrDumpStopsTheOpeningAsAFailedCopyDoes) {
    struct Case {
        const char* name;
        std::string source;
        std::string target;
        const char* wrongSetting;  // the password setting, when set
        std::string saying;
        const char* held = nullptr;  // what another session holds in an open transaction
    };
    // libpq takes a host that begins with a slash as the folder of a Unix socket. No server
    // listens in this one, so the connection fails without any network.
    const std::string noServer = "host=" + dir.file("no-server") + " dbname=complaints";
    const std::string withPassword = "postgresql://desk:" + std::string(kSecret) + "@db/c";
    const Case cases[] = {
        {"a password in the target's URI", source, withPassword, nullptr, "holds a password"},
        {"a password keyword in the target's name", source, name() + " password=" + kSecret,
         nullptr, "holds a password"},
        {"a password in the source's name, refused before the target is dumped", withPassword,
         name(), nullptr, "holds a password"},
        // The lock that keeps a restore away is asked for before the dump: it meets the
        // failure first.
        {"a wrong password setting", source, name(), kSecret,
         "Cannot open database '" + database() + "' on server"},
        {"no server there", source, noServer, nullptr,
         "Cannot open database 'complaints' on server"},
        {"a password setting with a line break", source, name(), "Two-Lines\nsecond",
         "holds a line break"},
        {"a table of the target locked by another session", source, name(), nullptr,
         "in use by another program (a session holds a lock on ccaccnts)",
         "LOCK TABLE ccaccnts IN ACCESS EXCLUSIVE MODE"},
    };
    // The lock is waited for a moment, not the ten seconds a real desk waits.
    const struct ShortLockWaits {
        // The member is initialised before the constructor's body runs, so it keeps the old
        // timeout. The destructor puts that back even when an ASSERT leaves the test early.
        std::chrono::milliseconds saved = db::postgres::LockTimeout();
        ShortLockWaits() { db::postgres::SetLockTimeout(std::chrono::milliseconds(300)); }
        ~ShortLockWaits() { db::postgres::SetLockTimeout(saved); }
    } shortLockWaits;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window is new for each case but the state is not: whatever a failed opening left in
        // it would show in the checks of a later case.
        window = ScriptedControls();
        for (Control combo : {Control::cmboAccountSource, Control::cmboAccountTarget})
            window.addItem(combo, "left from before");
        if (c.wrongSetting) ::setenv("KELVANE_DB_PASSWORD", c.wrongSetting, 1);
        // Declared outside the if, so that the other session and its transaction last through the
        // choice below.
        std::shared_ptr<db::postgres::PgSession> other;
        if (c.held) {
            other = open();
            // PostgreSQL keeps a table lock until the transaction ends and refuses LOCK TABLE
            // outside one. ACCESS EXCLUSIVE conflicts even with the lock that plain reading takes,
            // so a dump has to wait.
            other->exec("BEGIN");
            other->exec(c.held);
        }

        Choose(c.source, c.target);
        ::unsetenv("KELVANE_DB_PASSWORD");
        // Lets the table go before the checks, so that an early return does not leave it locked.
        if (c.held) other->exec("ROLLBACK");

        ASSERT_EQ(window.messages.size(), 1u);
        const auto& m = window.messages[0];
        EXPECT_EQ(m.icon, MessageIcon::Critical);
        EXPECT_NE(m.text.find(c.saying), std::string::npos) << m.text;
        EXPECT_EQ(m.text.find(kSecret), std::string::npos) << m.text;
        // A dump that was begun and failed must not leave a partial backup behind either.
        EXPECT_EQ(Backups(), Items{});
        EXPECT_EQ(state.targetBackup, "");
        EXPECT_FALSE(state.gDBOpen);
        // All or nothing: the source is not kept open when only the target fails.
        EXPECT_FALSE(state.dbSource || state.dbTarget);
        EXPECT_TRUE(state.fileLocks.empty());
        for (Control combo :
             {Control::cmboAccountSource, Control::cmboAccountTarget, Control::cmboImportUser})
            EXPECT_EQ(ItemsOf(combo), Items{});
    }
}

TEST_F(ServerTargetTest, RunIntoAnAccountAnotherRunHoldsIsRefusedBeforeAnyQuestion) {
    Choose(source, name());
    ASSERT_TRUE(state.gDBOpen) << testing::PrintToString(window.messageTexts());
    db::DBEngine engine;
    // A second engine and database play the other desk, so the account is held outside the
    // window's own connection.
    db::Database otherDesk = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
    // Held in lower case while the run goes into TGT-1: the two must count as the same account.
    // The result is kept in a variable so that the hold lasts through the run.
    const auto held = otherDesk.TryLockName("tgt-1");
    ASSERT_TRUE(held);
    window.setText(Control::cmboAccountSource, "SRC-A");
    window.setText(Control::cmboAccountTarget, "TGT-1");

    EXPECT_EQ(ImportUnderAccountLock(state, window), RunOutcome::Refused);

    // Exactly one message, with Ok as its only button: no question came before the refusal.
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text, "Another Kelvane run is importing into account TGT-1 of " +
                                           name() + "; try again when it has finished.");
    EXPECT_EQ(window.messages[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(window.messages[0].detail, "Nothing was changed.");
}

}  // namespace
}  // namespace kelvane::test
