/*
 * Drives the two database buttons with scripted dialog answers against real database files, then
 * checks the boxes, the pick lists, the state and the files on disk. Choosing a source only
 * records its path and folder; choosing a target makes the backup, opens both databases and fills
 * the three lists, so the tests choose the source first. A failed choice must give one message and
 * leave both databases closed, whichever step went wrong. The password comes from the environment
 * or the settings file, and AppFixture starts each test without the first and with a configuration
 * folder of its own.
 */
#include "app/FindFileButtons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "AppFixture.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::string>;

constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
// Set in the environment during the failure cases so that the test can search each message for it;
// a message that showed the password would fail.
const char* const kPassword = "Sup3r-Secret-pw";

const char* const kSourceRows =
    "INSERT INTO ccaccnts (Account, opstatus) VALUES ('SRC-B',' '),('SRC-A',' ');";
const char* const kTargetRows =
    "INSERT INTO ccaccnts (Account, opstatus) VALUES ('TGT-1',' ');"
    "INSERT INTO ccuser (userid, account, opstatus) VALUES ('u-b','B',' '),('u-a','A',' ');";

class FindFileButtonsTest : public AppFixture {
protected:
    FindFileButtonsTest() { MakeFiles("main"); }

    // A source and a target database in folders of their own under `name`.
    void MakeFiles(const std::string& name, const std::string& key = "") {
        const fs::path base = dir.path() / name;
        fs::create_directories(base / "import");
        fs::create_directories(base / "data");
        source = (base / "import" / "source.mdb").string();
        target = (base / "data" / "target.mdb").string();
        MakeComplaintDb(source, kSourceRows, key);
        MakeComplaintDb(target, kTargetRows, key);
    }

    static FileChoice Choice(const std::string& path) {
        return {path, fs::path(path).filename().string()};
    }
    void ChooseSource(const std::string& path) {
        // The dialog's answer has to be queued before the click that uses it. The same object is
        // passed twice, so boxes, messages and dialogs can all be checked in one place.
        window.fileChoices.emplace_back(Choice(path));
        cmdFindSourceDBFile_Click(state, window, window);
    }
    void ChooseTarget(const std::string& path) {
        window.fileChoices.emplace_back(Choice(path));
        cmdFindTargetFile_Click(state, window, window);
    }
    void ChooseBoth() {
        ChooseSource(source);
        ChooseTarget(target);
        // A failed ASSERT leaves only this helper, not the calling test. The message list must be
        // empty before the call, which is why the failure cases clear it first.
        ASSERT_EQ(window.messageTexts(), std::vector<std::string>{});
        ASSERT_TRUE(state.gDBOpen);
    }

    Items ItemsOf(Control c) const { return window.combos.at(c).items; }
    static bool IsOpen(const std::optional<db::Database>& d) { return d && d->isOpen(); }

    static Items Accounts(const std::string& file, const std::string& key = "") {
        Items out;
        for (const auto& row :
             QueryRows(file, "SELECT Account FROM ccaccnts ORDER BY Account", key)) {
            out.push_back(row.at(0).text());
        }
        return out;
    }

    // What a cancelled dialog must leave as it was.
    auto Snapshot() const {
        std::vector<std::tuple<Items, std::string, int>> combos;
        for (const auto& [c, combo] : window.combos)
            combos.emplace_back(combo.items, combo.text, combo.selected);
        // The combos are the second element, and a test takes them out with std::get<1>, so their
        // place in the tuple matters. Name() is asked only of an open database; a closed one
        // stands as an empty text.
        return std::make_tuple(window.texts, combos, state.impFilePath, state.gDBOpen,
                               IsOpen(state.dbSource) ? state.dbSource->Name() : "",
                               IsOpen(state.dbTarget) ? state.dbTarget->Name() : "",
                               CopiesOf(target));
    }

    std::string source;
    std::string target;
};

TEST_F(FindFileButtonsTest, SourceThenTargetBacksUpOpensBothAndFillsTheLists) {
    const std::string before = ReadFileBytes(target);

    ChooseSource(source);
    EXPECT_EQ(window.text(Control::impDBFileName), source);
    EXPECT_EQ(state.impFilePath, fs::path(source).parent_path().string() + "/");
    EXPECT_FALSE(state.gDBOpen);
    EXPECT_FALSE(state.dbSource);
    EXPECT_EQ(CopiesOf(target), Items{});

    ChooseTarget(target);
    EXPECT_EQ(window.messageTexts(), std::vector<std::string>{});
    EXPECT_EQ(window.text(Control::targetDBFileName), target);
    EXPECT_EQ(CopiesOf(target), Items{"target.mdb.001"});
    EXPECT_EQ(ReadFileBytes(target + ".001"), before);
    EXPECT_TRUE(state.gDBOpen);
    ASSERT_TRUE(IsOpen(state.dbSource) && IsOpen(state.dbTarget));
    EXPECT_EQ(state.dbSource->Name(), source);
    EXPECT_EQ(state.dbTarget->Name(), target);

    EXPECT_EQ(ItemsOf(Control::cmboAccountSource), (Items{"SRC-A", "SRC-B"}));
    EXPECT_EQ(window.text(Control::cmboAccountSource), "");
    EXPECT_EQ(ItemsOf(Control::cmboAccountTarget), (Items{"!!New Account!!", "TGT-1"}));
    EXPECT_EQ(window.text(Control::cmboAccountTarget), "!!New Account!!");
    EXPECT_EQ(ItemsOf(Control::cmboImportUser), (Items{"u-a", "u-b"}));
    EXPECT_EQ(window.text(Control::cmboImportUser), "u-a");

    ASSERT_EQ(window.dialogsShown.size(), 2u);
    const char* const folders[] = {"c:\\complain\\import\\", "c:\\complain\\data\\"};
    for (int i = 0; i < 2; ++i) {
        const FileDialogSettings& s = window.dialogsShown[static_cast<size_t>(i)];
        EXPECT_TRUE(s.cancelError);
        EXPECT_EQ(s.fileName, "*.MDB");
        EXPECT_EQ(s.filter, "DB Files (*.MDB)|*.MDB");
        EXPECT_EQ(s.initDir, folders[i]);
        EXPECT_EQ(s.flags, 0x1004u);
        EXPECT_EQ(s.dialogTitle, "Find Database");
    }
}

TEST_F(FindFileButtonsTest, TargetChosenAgainIsBackedUpAgainAsItIsThen) {
    ChooseBoth();
    // The row is saved through the program's own open target, so the second backup has to include
    // what was written since the first: .001 holds one account and .002 holds two.
    db::Recordset rs = state.dbTarget->OpenRecordset("select * from ccaccnts");
    rs.AddNew();
    rs.Fields("Account").SetValue(db::Value("TGT-2"));
    rs.Fields("opstatus").SetValue(db::Value(" "));
    rs.Update();
    rs.Close();
    // Moves both lists off their starting choice, to SRC-B and TGT-1, so the checks below can tell
    // that filling them again resets it.
    window.selectItem(Control::cmboAccountSource, 1);
    window.selectItem(Control::cmboAccountTarget, 1);

    ChooseTarget(target);

    EXPECT_EQ(window.messageTexts(), std::vector<std::string>{});
    EXPECT_EQ(CopiesOf(target), (Items{"target.mdb.001", "target.mdb.002"}));
    EXPECT_EQ(Accounts(target + ".001"), Items{"TGT-1"});
    EXPECT_EQ(Accounts(target + ".002"), (Items{"TGT-1", "TGT-2"}));
    EXPECT_TRUE(state.gDBOpen);
    EXPECT_EQ(ItemsOf(Control::cmboAccountTarget), (Items{"!!New Account!!", "TGT-1", "TGT-2"}));
    EXPECT_EQ(window.text(Control::cmboAccountTarget), "!!New Account!!");
    EXPECT_EQ(window.text(Control::cmboAccountSource), "");
    EXPECT_EQ(window.combos.at(Control::cmboAccountSource).selected, -1);
}

TEST_F(FindFileButtonsTest, SourceChosenAfterTheTargetChangesOnlyTheBoxAndTheFolder) {
    ChooseBoth();
    const auto combos = std::get<1>(Snapshot());
    const fs::path other = dir.path() / "elsewhere" / "second.mdb";
    fs::create_directories(other.parent_path());
    MakeComplaintDb(other.string(), "INSERT INTO ccaccnts (Account, opstatus) VALUES ('O',' ');");

    ChooseSource(other.string());

    EXPECT_EQ(window.text(Control::impDBFileName), other.string());
    EXPECT_EQ(state.impFilePath, other.parent_path().string() + "/");
    ASSERT_TRUE(IsOpen(state.dbSource));
    // The box now names the second file but the open database is still the first: a new source is
    // opened only when a target is chosen.
    EXPECT_EQ(state.dbSource->Name(), source);
    EXPECT_TRUE(state.gDBOpen);
    EXPECT_EQ(std::get<1>(Snapshot()), combos);
    EXPECT_EQ(CopiesOf(target), Items{"target.mdb.001"});
}

TEST_F(FindFileButtonsTest, CancelledDialogChangesNothing) {
    // An empty answer stands for a cancelled dialog. This first part runs with nothing open; the
    // text Combo1 left in the list shows that it was not even cleared.
    window.fileChoices.emplace_back(std::nullopt);
    cmdFindTargetFile_Click(state, window, window);
    EXPECT_EQ(CopiesOf(target), Items{});
    EXPECT_FALSE(state.gDBOpen);
    EXPECT_FALSE(state.dbSource || state.dbTarget);
    EXPECT_EQ(window.text(Control::targetDBFileName), "");
    EXPECT_EQ(window.text(Control::cmboAccountTarget), "Combo1");

    ChooseBoth();
    const auto before = Snapshot();
    for (auto click : {&cmdFindSourceDBFile_Click, &cmdFindTargetFile_Click}) {
        window.fileChoices.emplace_back(std::nullopt);
        click(state, window, window);
        EXPECT_EQ(Snapshot(), before);
    }
    // One cancel at the start, two choices in ChooseBoth and two cancels in the loop make five.
    EXPECT_EQ(window.dialogsShown.size(), 5u);
    EXPECT_EQ(window.messageTexts(), std::vector<std::string>{});
}

struct Failure {
    std::string chosen;  // the target file chosen in the dialog
    std::string named;   // what the message must name
    std::string reason;  // and what it must say
    // Keeps the other program running until this loop pass ends, so the target is still held
    // during the click and the checks. It is null in the cases that need no such helper.
    std::shared_ptr<void> keep = nullptr;
};

struct FailCase {
    const char* name;
    // Runs after ChooseBoth, inside the loop, and reads source and target only then, so it gets
    // the files of its own case although the table is built earlier.
    std::function<Failure()> setup;
    bool backupMade;  // the open failed after the backup
    bool logStays;    // another program holds the target
};

TEST_F(FindFileButtonsTest, FailedOpenIsReportedAndLeavesNothingOpen) {
    const FailCase cases[] = {
        {"wrong password on an encrypted target",
         [this] {
             // The environment holds a different password, so it is the open that fails, not the
             // backup: the copy is already made by then.
             const std::string locked = fs::path(target).parent_path() / "locked.mdb";
             MakeComplaintDb(locked, kTargetRows, "another-key");
             return Failure{locked, locked, "Cannot open the target database"};
         },
         true, false},
        {"source that is not a database",
         [this] {
             const std::string notes = fs::path(source).parent_path() / "notes.mdb";
             WriteFileBytes(notes, "Just a few lines of text.\nNot a database at all.\n");
             // Writes the box directly, without the source button. The target click opens what the
             // box names, so the source that ChooseBoth opened does not help.
             window.setText(Control::impDBFileName, notes);
             return Failure{target, notes, "Cannot open the source database"};
         },
         true, false},
        {"missing source typed into the box",
         [this] {
             const std::string missing = fs::path(source).parent_path() / "missing.mdb";
             window.setText(Control::impDBFileName, missing);
             return Failure{target, missing, "Cannot open the source database"};
         },
         true, false},
        {"empty source box",
         [this] {
             // The missing name is noticed before the backup, so none is made. With no file to
             // name, the message is known by its wording.
             window.setText(Control::impDBFileName, "");
             return Failure{target, "No database file to import from is chosen", ""};
         },
         false, false},
        {"target gone before the backup",
         [this] {
             const std::string gone = fs::path(target).parent_path() / "gone.mdb";
             return Failure{gone, gone, "No such file or directory"};
         },
         false, false},
        {"every backup name taken",
         [this] {
             // .001 exists from ChooseBoth and is kept; the loop adds the other 999, so all 1000
             // names from .000 to .999 are in use.
             for (int n = 0; n < 1000; ++n) {
                 char ending[8];
                 std::snprintf(ending, sizeof ending, ".%03d", n);
                 if (!fs::exists(target + ending)) WriteFileBytes(target + ending, "");
             }
             return Failure{target, target, "every backup name"};
         },
         false, false},
        {"settings file open to others",
         [this] {
             ::unsetenv("KELVANE_DB_PASSWORD");
             // The environment goes before the file, so it had to be cleared for the file to be
             // read. The file stays there for the next case, which sets the environment again.
             WriteSetting("\"File-Pass-99\"", kPrivate | fs::perms::others_read);
             return Failure{target, ConfigFile(), "chmod 600"};
         },
         false, false},
        {"target held by another program with its log",
         [this] {
             // The insert leaves a -wal log beside the target while the other program lives, so
             // the log is still there when the checks run, and it is the file the message names.
             auto other = std::make_shared<OtherProgram>(target, "");
             other->Exec("INSERT INTO ccaccnts (Account, opstatus) VALUES ('HELD',' ');");
             return Failure{target, target + "-wal", "in use", other};
         },
         false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFiles("case" + std::to_string(n++));
        ::setenv("KELVANE_DB_PASSWORD", kPassword, 1);
        window.messages.clear();
        ChooseBoth();
        state.rsSource = state.dbSource->OpenRecordset("select * from ccaccnts");
        const std::string firstSource = source;

        Failure f = c.setup();
        // Counted after the setup, since that can add copies itself. With the same target and a
        // bad source the count goes from 1 to 2, for locked.mdb from 0 to 1, and with every name
        // taken it stays at 1000.
        const size_t copies = CopiesOf(f.chosen).size();
        ChooseTarget(f.chosen);

        ASSERT_EQ(window.messages.size(), 1u);
        const auto& m = window.messages[0];
        EXPECT_EQ(m.icon, MessageIcon::Critical);
        EXPECT_EQ(m.buttons, MessageButtons::Ok);
        EXPECT_NE(m.text.find(f.named), std::string::npos) << m.text;
        EXPECT_NE(m.text.find(f.reason), std::string::npos) << m.text;
        EXPECT_EQ(m.text.find(kPassword), std::string::npos) << m.text;
        EXPECT_EQ(m.text.find("File-Pass-99"), std::string::npos) << m.text;

        EXPECT_FALSE(state.gDBOpen);
        EXPECT_FALSE(IsOpen(state.dbSource));
        EXPECT_FALSE(IsOpen(state.dbTarget));
        EXPECT_FALSE(state.rsSource || state.rsTarget);
        for (Control combo :
             {Control::cmboAccountSource, Control::cmboAccountTarget, Control::cmboImportUser}) {
            EXPECT_EQ(ItemsOf(combo), Items{});
        }
        EXPECT_EQ(CopiesOf(f.chosen).size(), copies + (c.backupMade ? 1 : 0));
        // Closed, not left open: no handle keeps a log beside the files.
        EXPECT_FALSE(fs::exists(firstSource + "-wal"));
        EXPECT_EQ(fs::exists(target + "-wal"), c.logStays);
    }
}

TEST_F(FindFileButtonsTest, BackupThatCannotBeWrittenStopsBeforeAnythingOpens) {
    ChooseSource(source);
    {
        // The limit holds for the whole process, so the block ends it before the checks and before
        // the fixture cleans up.
        FileSizeLimit diskFull(8 * 1024);
        ChooseTarget(target);
    }
    ASSERT_EQ(window.messages.size(), 1u);
    const std::string text = window.messages[0].text;
    EXPECT_NE(text.find("Cannot make the backup copy " + target + ".001 of " + target),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_EQ(CopiesOf(target), Items{});
    EXPECT_FALSE(state.gDBOpen);
    EXPECT_FALSE(IsOpen(state.dbSource) || IsOpen(state.dbTarget));
}

TEST_F(FindFileButtonsTest, EncryptedFilesOpenWithTheSetting) {
    struct Case {
        const char* name;
        std::function<void()> set;
    };
    const Case cases[] = {
        {"settings file", [this] { WriteSetting("\"Enc-Key-1\"", kPrivate); }},
        {"environment over the file",
         [this] {
             // The file holds a wrong key, so the databases open only if the environment is
             // preferred.
             WriteSetting("wrong-key", kPrivate);
             ::setenv("KELVANE_DB_PASSWORD", "Enc-Key-1", 1);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFiles("enc" + std::to_string(n++), "Enc-Key-1");
        c.set();

        ChooseBoth();

        EXPECT_EQ(ItemsOf(Control::cmboAccountSource), (Items{"SRC-A", "SRC-B"}));
        EXPECT_EQ(ItemsOf(Control::cmboImportUser), (Items{"u-a", "u-b"}));
        EXPECT_EQ(Accounts(target + ".001", "Enc-Key-1"), Items{"TGT-1"});
        ::unsetenv("KELVANE_DB_PASSWORD");
    }
}

TEST_F(FindFileButtonsTest, BackupBesideALeftoverLogHoldsEverySavedRow) {
    const std::string key = "Enc-Key-2";
    MakeFiles("log", key);
    fs::remove(target);
    LeaveLogBehind(target,
                   "INSERT INTO ccaccnts (Account, opstatus) VALUES ('LOG-1',' '),('LOG-2',' ');",
                   key);
    // The rows are in the log alone, not yet in the file.
    const std::string fileAlone = dir.file("file-alone.mdb");
    // The look is taken at a copy without its log, because opening and closing the target itself
    // could move the log's rows into the file and spoil the case.
    fs::copy_file(target, fileAlone);
    ASSERT_EQ(Accounts(fileAlone, key), Items{});
    ::setenv("KELVANE_DB_PASSWORD", key.c_str(), 1);

    ChooseBoth();

    EXPECT_EQ(CopiesOf(target), Items{"target.mdb.001"});
    // A plain copy of the file's bytes would give an empty list here, as the check on fileAlone
    // shows.
    EXPECT_EQ(Accounts(target + ".001", key), (Items{"LOG-1", "LOG-2"}));
    EXPECT_EQ(ItemsOf(Control::cmboAccountTarget), (Items{"!!New Account!!", "LOG-1", "LOG-2"}));
}

}  // namespace
}  // namespace kelvane::test
