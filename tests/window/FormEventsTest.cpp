// Start-up and shut-down of the window, and reading the shared settings file.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QTest>

#include "ModalAnswerer.h"
#include "app/FormEvents.h"
#include "app/frmKelvane.h"
#include "db/DBEngine.h"
#include "support/TestFiles.h"

namespace kelvane {
namespace {

// The box is modal, so startUp() waits in it until the answerer closes it. What the answerer noted
// at that moment tells whether the window was already on screen.
TEST(StartUp, WarningComesBeforeTheWindowShows) {
    frmKelvane window;
    window.state().gDBOpen = true;  // start-up leaves it false whatever it was
    // The window is passed in so that its visibility is recorded at the moment the box appears.
    test::ModalAnswerer answerer(&window);

    window.startUp();

    ASSERT_EQ(answerer.seen.size(), 1u);
    const test::ModalAnswerer::Seen& warning = answerer.seen[0];
    EXPECT_FALSE(warning.watchedVisible);
    EXPECT_EQ(warning.title, QStringLiteral("Kelvane"));
    EXPECT_EQ(warning.text.toStdString(),
              "Please ensure that no-one is using either the source or target complaint system!");
    EXPECT_EQ(warning.icon, QMessageBox::Warning);
    EXPECT_EQ(warning.buttons, QMessageBox::Ok);
    EXPECT_FALSE(warning.flags & Qt::WindowContextHelpButtonHint);

    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.state().gDBOpen);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.text(Control::impDBFileName), "");
    // Start-up leaves the combo box with its initial text; the lists are filled only once
    // databases are chosen.
    EXPECT_EQ(window.text(Control::cmboAccountSource), "Combo1");
}

// One way the window can be closed: what is open beforehand and what must still be open
// afterwards.
struct ShutDownCase {
    const char* name;
    bool gDBOpen;
    bool sameFile;      // source and target are one file, opened twice
    bool targetOpened;  // a target database is held at all
    bool sourceOpenAfter;
    bool targetOpenAfter;
};

// The mark gDBOpen decides, not the handles: in the first row both databases are open but
// unmarked, and both must stay open.
const ShutDownCase kShutDownCases[] = {
    {"databases not marked open are left alone", false, false, true, true, true},
    {"both closed", true, false, true, false, false},
    {"one file opened twice, both closed", true, true, true, false, false},
    {"no target held, source closed", true, false, false, false, false},
};

TEST(ShutDown, ClosingTheWindowClosesBothDatabasesWhenOpen) {
    for (const ShutDownCase& c : kShutDownCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string source = dir.file("source.mdb");
        // With sameFile both handles are opened on the source's path, so only one fixture is made.
        const std::string target = c.sameFile ? source : dir.file("target.mdb");
        test::MakeComplaintDb(source);
        if (!c.sameFile) test::MakeComplaintDb(target);

        frmKelvane window;
        window.show();
        KelvaneState& state = window.state();
        // The engine comes first, since both databases are opened through it.
        state.engine.emplace();
        state.dbSource.emplace(state.engine->OpenDatabase(source, false, false, ";PWD="));
        if (c.targetOpened) {
            state.dbTarget.emplace(state.engine->OpenDatabase(target, false, false, ";PWD="));
        }
        state.gDBOpen = c.gDBOpen;

        EXPECT_TRUE(window.close());  // never refused
        EXPECT_FALSE(window.isVisible());
        // close() hides the window without destroying it, so the state can still be read through
        // the reference.
        EXPECT_EQ(state.dbSource->isOpen(), c.sourceOpenAfter);
        // In the last row no target was ever stored, and an empty optional must not be
        // dereferenced.
        if (c.targetOpened) {
            EXPECT_EQ(state.dbTarget->isOpen(), c.targetOpenAfter);
        }
    }
}

// Start-up opens no database, so closing must cope with both optionals empty. The answerer is
// needed only to dismiss the warning, which would otherwise hold up startUp().
TEST(ShutDown, ClosingRightAfterStartUpClosesNothing) {
    frmKelvane window;
    test::ModalAnswerer answerer;
    window.startUp();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.state().dbSource.has_value());
    EXPECT_FALSE(window.state().dbTarget.has_value());
}

enum class IniKind { None, File, Folder, Pipe };

// What stands under the settings file's name and whether ReadINI must report it as read. The
// content counts only for the kind File.
struct IniCase {
    const char* name;
    IniKind kind;
    std::string content;
    bool read;
};

// An empty file counts as read, so the result tells whether the file could be read, not whether it
// held settings. The bytes that are no text are given with their length of 5, because the leading
// zero would otherwise end the string at once.
const IniCase kIniCases[] = {
    {"missing", IniKind::None, "", false},
    {"lines with CR LF", IniKind::File, "[Complain]\r\nDataPath=c:\\complain\\data\\\r\n", true},
    {"last line without a line break", IniKind::File, "[Complain]\nUser=ADMIN", true},
    {"empty", IniKind::File, "", true},
    {"bytes that are no text", IniKind::File, std::string("\0\xff\xfe\n\x01", 5), true},
    {"a folder of that name", IniKind::Folder, "", false},
    {"a pipe of that name, which would block on opening", IniKind::Pipe, "", false},
};

TEST(ReadINI, ReadsTheSettingsFileToItsEndAndPassesOverOneItCannotRead) {
    for (const IniCase& c : kIniCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no entry is left over from the one before.
        test::TempDir dir;
        const std::string path = dir.file("complain.INI");
        switch (c.kind) {
            case IniKind::None:
                break;
            case IniKind::File:
                test::WriteFileBytes(path, c.content);
                break;
            case IniKind::Folder:
                std::filesystem::create_directory(path);
                break;
            case IniKind::Pipe:
                // The owner may read and write the pipe, so it is passed over for what it is and
                // not for want of permission.
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
        }
        EXPECT_EQ(ReadINI(dir.path()), c.read);
    }
}

}  // namespace
}  // namespace kelvane
