// The window's file-open dialog, built from the dialog settings, and what a choice returns.
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>

#include "ModalAnswerer.h"
#include "app/CommonDialog1.h"
#include "app/frmKelvane.h"
#include "support/TestFiles.h"

namespace kelvane {
namespace {

// The settings shared by these tests, with only the folder left to the caller. The filter holds a
// label and a pattern parted by a bar, and the flags include 0x1000, the bit that asks for an
// existing file.
FileDialogSettings FindDatabase(const std::string& initDir) {
    FileDialogSettings s;
    s.cancelError = true;
    s.fileName = "*.MDB";
    s.filter = "DB Files (*.MDB)|*.MDB";
    s.initDir = initDir;
    s.flags = 0x1004;
    s.dialogTitle = "Find Database";
    return s;
}

// A missing box gives a text that no test expects, so the failure names the cause instead of
// crashing on a null pointer.
QString FileNameBox(QFileDialog& dialog) {
    auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return box != nullptr ? box->text() : QStringLiteral("<no file name box>");
}

TEST(FileDialog, SettingsShapeTheDialog) {
    test::TempDir dir;
    const auto dialog = MakeOpenDialog(FindDatabase(dir.path().string()), nullptr);

    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Find Database"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);  // 0x1000: only an existing file
    // Only the part before the bar is shown: "DB Files (*.MDB)|*.MDB" becomes "DB Files (*.MDB)".
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("DB Files (*.MDB)")});
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("DB Files (*.MDB)"));
    // Both sides are resolved first, because the temporary folder may be reached through a
    // symbolic link.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
              QDir(QString::fromStdString(dir.path().string())).canonicalPath());
    EXPECT_EQ(FileNameBox(*dialog), QStringLiteral("*.MDB"));
}

TEST(FileDialog, InitialFolderOnlyWhereItExists) {
    // The default is asked of a plain dialog at run time, as it depends on where the test runs.
    const QString toolkitDefault = QFileDialog().directory().absolutePath();
    for (const char* missing : {"c:\\complain\\data\\", "/no/such/folder/", ""}) {
        SCOPED_TRACE(missing);
        const auto dialog = MakeOpenDialog(FindDatabase(missing), nullptr);
        EXPECT_EQ(dialog->directory().absolutePath(), toolkitDefault);
    }
}

// Five files are written and three must be listed. The backup acc.mdb.001 has to stay out although
// .mdb occurs in its name, since the pattern must match up to the end.
TEST(FileDialog, FilterMatchesDatabaseFilesInAnyLetterCase) {
    test::TempDir dir;
    for (const char* name : {"acc.mdb", "BIG.MDB", "mixed.Mdb", "notes.txt", "acc.mdb.001"}) {
        test::WriteFileBytes(dir.file(name), "x");
    }
    const auto dialog = MakeOpenDialog(FindDatabase(dir.path().string()), nullptr);
    // The listing is read from the dialog's own model, which Qt's built-in dialog has as a child
    // object.
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex folder = model->index(QString::fromStdString(dir.path().string()));

    // The listing fills in the background; wait for the three database files.
    const std::set<std::string> databases{"BIG.MDB", "acc.mdb", "mixed.Mdb"};
    std::set<std::string> listed;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // The model's results arrive as events, so without this call the listing would never fill.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Collected anew on each turn, so a name that was listed at first and filtered out later
        // does not linger.
        listed.clear();
        for (int row = 0; row < model->rowCount(folder); ++row) {
            listed.insert(model->index(row, 0, folder).data().toString().toStdString());
        }
        // Stops as soon as the listing is right. After 30 seconds without a match the last listing
        // goes to the check below, which then shows the difference.
        if (listed == databases) break;
    }
    EXPECT_EQ(listed, databases);
}

struct FlagCase {
    unsigned flags;
    QFileDialog::FileMode mode;
};

// 0x1004 and 0x1000 both contain the bit 0x1000 and give ExistingFile; 0x0004 lacks it and gives
// AnyFile.
TEST(FileDialog, OnlyAnExistingFileWhenTheFlagSaysSo) {
    for (const FlagCase& c :
         {FlagCase{0x1004, QFileDialog::ExistingFile}, FlagCase{0x1000, QFileDialog::ExistingFile},
          FlagCase{0x0004, QFileDialog::AnyFile}}) {
        FileDialogSettings s = FindDatabase("");
        s.flags = c.flags;
        EXPECT_EQ(MakeOpenDialog(s, nullptr)->fileMode(), c.mode) << std::hex << c.flags;
    }
}

TEST(FileDialog, ChoiceGivesFullPathAndFileTitle) {
    test::TempDir dir;
    // The folder's name also ends in .mdb and holds a blank and an umlaut, so the file title must
    // be cut at the last separator and the path must survive the conversion to Qt's text and back.
    const std::filesystem::path folder = dir.path() / "Kundendaten Zürich.mdb";
    std::filesystem::create_directory(folder);
    const std::string chosen = (folder / "Kunde 1.MDB").string();
    test::WriteFileBytes(chosen, "x");

    frmKelvane window;
    test::ModalAnswerer answerer;
    // Queued first, because showOpen returns only after the dialog has been closed.
    answerer.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(QString::fromStdString(chosen));
        static_cast<QDialog*>(dialog)->accept();  // through QDialog: the override is protected
    });
    const auto choice = window.showOpen(FindDatabase(folder.string()));

    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->fileName, chosen);
    EXPECT_EQ(choice->fileTitle, "Kunde 1.MDB");
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].modality, Qt::ApplicationModal);
}

// The folder holds a file that could be chosen, so the empty result comes from the cancel and not
// from an empty listing.
TEST(FileDialog, CancelGivesNoChoice) {
    test::TempDir dir;
    test::WriteFileBytes(dir.file("acc.mdb"), "x");
    frmKelvane window;
    test::ModalAnswerer answerer;
    answerer.then([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    EXPECT_FALSE(window.showOpen(FindDatabase(dir.path().string())).has_value());
    EXPECT_EQ(answerer.seen.size(), 1u);
}

}  // namespace
}  // namespace kelvane
