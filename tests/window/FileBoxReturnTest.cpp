// Return in a file box takes the name typed there as the box's "Find DB File" button takes the
// choice from its dialog: the same backup, opening and pick lists; and a server target opened
// so, whose account another desk is importing into, is refused by the window's run.
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ModalAnswerer.h"
#include "app/frmKelvane.h"
#include "cli/ServerFixture.h"
#include "db/DBEngine.h"
#include "db/postgres/ServerName.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::string>;

// What choosing the two databases left in the window.
struct Outcome {
    std::string sourceBox, targetBox, impFilePath, targetBackup;
    bool open = false;
    Items sourceAccounts, targetAccounts, users;
    std::vector<QString> shown;  // the texts of the dialogs and message boxes that came up

    // Compares every member, so a field added here joins the comparison between typing and
    // clicking without further work.
    bool operator==(const Outcome&) const = default;
    // GoogleTest finds this by its name and prints an Outcome with it when a comparison fails. Of
    // the messages it gives only the number.
    friend void PrintTo(const Outcome& o, std::ostream* out) {
        *out << "boxes '" << o.sourceBox << "' '" << o.targetBox << "', folder '" << o.impFilePath
             << "', backup '" << o.targetBackup << "', open " << o.open << ", lists "
             << testing::PrintToString(o.sourceAccounts) << testing::PrintToString(o.targetAccounts)
             << testing::PrintToString(o.users) << ", " << o.shown.size() << " messages";
    }
};

// The current folder for as long as it lives.
class InFolder {
public:
    // The old folder is stored before the switch. The current folder belongs to the whole process,
    // so leaving it changed would affect the tests that run afterwards.
    explicit InFolder(const fs::path& folder) : before_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(before_); }

private:
    fs::path before_;
};

// Drives a real window as an operator would. Type and Click act on widgets found by their object
// names, and Result gathers what they left in the boxes, the state and the lists, so two ways of
// working can be compared as plain values.
class FileBoxReturn {
public:
    FileBoxReturn() : answerer(&window) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The operator types `name` into the box and presses Return.
    void Type(const char* box, const std::string& name) {
        auto* edit = window.findChild<QLineEdit*>(QLatin1String(box));
        // keyClicks adds to what the box already holds, so the old text has to go first.
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(name));
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // The operator chooses `path` with the button and its dialog.
    void Click(const char* button, const std::string& path) {
        // The answer is queued before the click, because the dialog is modal and click() does not
        // return until it has been closed.
        answerer.then([path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(QString::fromStdString(path));
            // QFileDialog declares accept() protected while QDialog has it public. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        window.findChild<QPushButton*>(QLatin1String(button))->click();
    }

    Outcome Result() {
        Outcome o;
        o.sourceBox = window.text(Control::impDBFileName);
        o.targetBox = window.text(Control::targetDBFileName);
        o.impFilePath = window.state().impFilePath;
        o.targetBackup = window.state().targetBackup;
        o.open = window.state().gDBOpen;
        auto items = [this](const char* name) {
            Items out;
            auto* list = window.findChild<QComboBox*>(QLatin1String(name));
            for (int i = 0; i < list->count(); ++i) out.push_back(list->itemText(i).toStdString());
            return out;
        };
        o.sourceAccounts = items("cmboAccountSource");
        o.targetAccounts = items("cmboAccountTarget");
        o.users = items("cmboImportUser");
        // File dialogs are seen too but left out here. Otherwise choosing by button, which brings
        // up two of them, could never equal typing, which brings up none.
        for (const auto& seen : answerer.seen)
            if (seen.isMessageBox) o.shown.push_back(seen.text);
        return o;
    }

    // The order of these two matters: the answerer is given the window's address when it is made,
    // and is destroyed first, while the window still exists.
    frmKelvane window;
    ModalAnswerer answerer;
};

// The button run sets the standard, and each typed run in a new window must leave the same
// outcome. All of them use the same target file, so the backup numbers climb from one run to the
// next.
TEST(FileBoxReturn, TypedPathsActAsTheButtonsChoosingThem) {
    TempDir dir;
    fs::create_directories(dir.path() / "import");
    const std::string source = dir.file("import/source.mdb");
    const std::string target = dir.file("target.mdb");
    MakeComplaintDb(source, kPickSourceRows);
    MakeComplaintDb(target, kPickTargetRows);

    Outcome byButton;
    {
        FileBoxReturn w;
        w.Click("cmdFindSourceDBFile", source);
        w.Click("cmdFindTargetFile", target);
        byButton = w.Result();
    }
    // The standard itself has to be a success; otherwise two runs that failed alike would compare
    // as equal.
    ASSERT_TRUE(byButton.open);
    ASSERT_EQ(byButton.targetBackup, target + ".001");
    EXPECT_EQ(byButton.shown, std::vector<QString>{});

    struct Case {
        const char* name;
        std::string source, target;  // as typed, in the folder `dir`
    };
    const Case cases[] = {
        {"full paths", source, target},
        {"paths relative to the current folder", "import/source.mdb", "./target.mdb"},
    };
    // The button run took .001, so the full paths are expected to give .002 and the relative ones
    // .003.
    int backup = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the window, so the folder is still the current one while the window is
        // being destroyed.
        InFolder here(dir.path());
        FileBoxReturn w;
        w.Type("impDBFileName", c.source);
        w.Type("targetDBFileName", c.target);
        Outcome typed = w.Result();

        // A newer backup, otherwise all alike: the boxes show the full paths.
        EXPECT_EQ(typed.targetBackup, target + ".00" + std::to_string(++backup));
        // The backup name has been checked and is meant to differ, so it is levelled here and the
        // comparison below covers the rest.
        typed.targetBackup = byButton.targetBackup;
        EXPECT_EQ(typed, byButton);
        EXPECT_TRUE(w.answerer.seen.empty());  // no dialog, no message
    }
}

// Covers both a box with blanks and one with nothing in it. The state is recorded before the
// typing, so the check does not depend on what a new window holds.
TEST(FileBoxReturn, ReturnInABlankBoxDoesNothing) {
    FileBoxReturn w;
    const Outcome before = w.Result();
    w.Type("targetDBFileName", "  ");
    w.Type("impDBFileName", "");
    Outcome after = w.Result();
    after.targetBox = before.targetBox;  // the blanks typed stay in the box
    EXPECT_EQ(after, before);
    EXPECT_TRUE(w.answerer.seen.empty());
}

// The source opens, so the single message can only come from the target. It must name the missing
// path, and the state must show neither an open pair nor a backup.
TEST(FileBoxReturn, TypedTargetThatCannotBeOpenedIsReportedAsByTheButton) {
    TempDir dir;
    const std::string source = dir.file("source.mdb");
    MakeComplaintDb(source, kPickSourceRows);
    FileBoxReturn w;
    w.Type("impDBFileName", source);
    w.Type("targetDBFileName", dir.file("missing.mdb"));
    const Outcome o = w.Result();
    ASSERT_EQ(o.shown.size(), 1u);
    EXPECT_TRUE(o.shown[0].contains(QString::fromStdString(dir.file("missing.mdb"))))
        << o.shown[0].toStdString();
    EXPECT_FALSE(o.open);
    EXPECT_EQ(o.targetBackup, "");
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ServerInTheWindow : public ServerFixture {};

TEST_F(ServerInTheWindow, ServerNameTypedIntoTheTargetBoxIsDumpedOpenedAndListed) {
    const std::string source = dir.file("source.mdb");
    MakeComplaintDb(source, kPickSourceRows);
    MakeServerComplaintDb(kPickTargetRows);
    // Backups of a server target are named after the stem of the parsed server name, as there is
    // no file path to add a number to.
    const std::string stem = db::postgres::ServerName::Parse(name()).fileStem();

    FileBoxReturn w;
    w.Type("impDBFileName", source);
    // Blanks around a server's name are no part of it.
    w.Type("targetDBFileName", " " + name() + " ");
    const Outcome o = w.Result();

    EXPECT_EQ(o.shown, std::vector<QString>{});
    EXPECT_EQ(o.targetBox, name());
    EXPECT_EQ(Backups(), Items{stem + ".001"});
    EXPECT_EQ(o.targetBackup, BackupFolder() + "/" + stem + ".001");
    EXPECT_TRUE(o.open);
    EXPECT_EQ(o.sourceAccounts, (Items{"SRC-A", "SRC-B"}));
    // The entry for a new account is offered only in the target list, ahead of the account the
    // database holds.
    EXPECT_EQ(o.targetAccounts, (Items{"!!New Account!!", "TGT-1"}));
    EXPECT_EQ(o.users, (Items{"u-a", "u-b"}));
}

TEST_F(ServerInTheWindow, ImportIntoAnAccountAnotherDeskImportsIntoIsRefused) {
    const std::string source = dir.file("source.mdb");
    MakeComplaintDb(source, kPickSourceRows);
    MakeServerComplaintDb(kPickTargetRows);
    db::DBEngine engine;
    db::Database otherDesk = engine.OpenDatabase(name(), false, false, ";PWD=" + password());
    // The other desk takes the account before the window opens the target. The ASSERT makes sure
    // that it really holds it, as otherwise the import would have no reason to be refused.
    const auto held = otherDesk.TryLockName("TGT-1");
    ASSERT_TRUE(held);

    FileBoxReturn w;
    w.Type("impDBFileName", source);
    w.Type("targetDBFileName", name());
    // Opening the target still succeeds while the account is held; the refusal belongs to the
    // import.
    ASSERT_TRUE(w.window.state().gDBOpen);
    w.window.setText(Control::cmboAccountSource, "SRC-A");
    // The lock was taken as TGT-1 and the account is entered here as tgt-1, so the refusal also
    // shows that letter case does not tell accounts apart. The message repeats the name as
    // entered.
    w.window.setText(Control::cmboAccountTarget, "tgt-1");
    w.window.findChild<QPushButton*>(QStringLiteral("cmdImport"))->click();

    // One message, and no question before it.
    ASSERT_EQ(w.answerer.seen.size(), 1u);
    EXPECT_EQ(w.answerer.seen[0].text.toStdString(),
              "Another Kelvane run is importing into account tgt-1 of " + name() +
                  "; try again when it has finished.");
    EXPECT_EQ(w.answerer.seen[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(w.answerer.seen[0].detail, QStringLiteral("Nothing was changed."));
}

}  // namespace
}  // namespace kelvane::test
