// The window's side of the interface the procedures use: texts, ticks, combo lists, redraw,
// message boxes, and the three buttons' handlers.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QBackingStore>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "ModalAnswerer.h"
#include "app/frmKelvane.h"
#include "support/TestFiles.h"

namespace kelvane {
namespace {

using test::ModalAnswerer;

class WindowControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    template <typename T>
    T* widget(const char* name) {
        return window.findChild<T*>(QLatin1String(name));
    }
    QComboBox* combo(const char* name) { return widget<QComboBox>(name); }
    WindowControls& controls() { return window; }

    frmKelvane window;
};

struct NamedControl {
    Control control;
    const char* name;
};

const NamedControl kTextControls[] = {
    {Control::impDBFileName, "impDBFileName"},
    {Control::targetDBFileName, "targetDBFileName"},
    {Control::Mess1, "Mess1"},
    {Control::cmboAccountSource, "cmboAccountSource"},
    {Control::cmboAccountTarget, "cmboAccountTarget"},
    {Control::cmboImportUser, "cmboImportUser"},
};

const NamedControl kCheckBoxes[] = {
    {Control::chkTargetUpdate, "chkTargetUpdate"},
    {Control::chkProducts, "chkProducts"},
    {Control::chkCOmpType, "chkCOmpType"},
    {Control::chkCompGroup, "chkCompGroup"},
    {Control::chkManu, "chkManu"},
    {Control::chkSource, "chkSource"},
    {Control::chkPurchase, "chkPurchase"},
    {Control::chkActions, "chkActions"},
};

const NamedControl kCombos[] = {
    {Control::cmboAccountSource, "cmboAccountSource"},
    {Control::cmboAccountTarget, "cmboAccountTarget"},
    {Control::cmboImportUser, "cmboImportUser"},
};

QString ShownText(QWidget* w) {
    if (auto* box = qobject_cast<QLineEdit*>(w)) return box->text();
    if (auto* list = qobject_cast<QComboBox*>(w)) return list->currentText();
    return QStringLiteral("<not a text control>");
}

TEST_F(WindowControlsTest, EveryTextGoesToItsOwnControlByteForByte) {
    // All set first, then all read, so that two controls mixed up show.
    for (const NamedControl& c : kTextControls) {
        controls().setText(c.control, std::string("C:\\Daten\\Zürich – ") + c.name + " 'x'");
    }
    for (const NamedControl& c : kTextControls) {
        SCOPED_TRACE(c.name);
        const std::string expected = std::string("C:\\Daten\\Zürich – ") + c.name + " 'x'";
        EXPECT_EQ(controls().text(c.control), expected);
        EXPECT_EQ(ShownText(widget<QWidget>(c.name)).toStdString(), expected);
    }
    // Typed by the operator, read back as typed.
    QLineEdit* box = widget<QLineEdit>("impDBFileName");
    box->clear();
    QTest::keyClicks(box, QStringLiteral("/data/acc.mdb"));
    EXPECT_EQ(controls().text(Control::impDBFileName), "/data/acc.mdb");
}

TEST_F(WindowControlsTest, EveryTickIsReadFromItsOwnBoxInAnyStateButUnticked) {
    for (const NamedControl& ticked : kCheckBoxes) {
        SCOPED_TRACE(ticked.name);
        for (const NamedControl& c : kCheckBoxes) widget<QCheckBox>(c.name)->setChecked(false);
        widget<QCheckBox>(ticked.name)->setChecked(true);
        for (const NamedControl& c : kCheckBoxes) {
            EXPECT_EQ(controls().isTicked(c.control), c.control == ticked.control) << c.name;
        }
    }
    auto* box = widget<QCheckBox>("chkManu");
    box->setCheckState(Qt::PartiallyChecked);
    EXPECT_TRUE(controls().isTicked(Control::chkManu));
}

TEST_F(WindowControlsTest, OperatorClicksToggleBetweenTwoStates) {
    auto* box = widget<QCheckBox>("chkTargetUpdate");
    std::vector<bool> ticks;
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        ticks.push_back(controls().isTicked(Control::chkTargetUpdate));
        EXPECT_NE(box->checkState(), Qt::PartiallyChecked);
    }
    EXPECT_EQ(ticks, (std::vector<bool>{true, false, true}));
}

TEST_F(WindowControlsTest, ComboListsAreFilledInOrderAndSelectOnlyWhenAsked) {
    for (const NamedControl& c : kCombos) {
        SCOPED_TRACE(c.name);
        QComboBox* list = combo(c.name);
        EXPECT_EQ(controls().text(c.control), "Combo1");

        controls().clearList(c.control);
        EXPECT_EQ(list->count(), 0);
        EXPECT_EQ(controls().text(c.control), "");

        // Entries stay in the order added; adding selects nothing, not even the first.
        for (const char* entry : {"B", "a", "C", "a"}) controls().addItem(c.control, entry);
        ASSERT_EQ(list->count(), 4);
        EXPECT_EQ(list->itemText(0), "B");
        EXPECT_EQ(list->itemText(1), "a");
        EXPECT_EQ(list->itemText(2), "C");
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_EQ(controls().text(c.control), "");

        controls().selectItem(c.control, 2);
        EXPECT_EQ(controls().text(c.control), "C");
        controls().selectItem(c.control, 0);
        EXPECT_EQ(controls().text(c.control), "B");
        // Out of range: nothing changes.
        controls().selectItem(c.control, 4);
        controls().selectItem(c.control, -1);
        EXPECT_EQ(controls().text(c.control), "B");
        EXPECT_EQ(list->currentIndex(), 0);

        // A text set is shown, not added; selecting the same entry again shows the entry.
        controls().setText(c.control, "!!New Account!!");
        EXPECT_EQ(controls().text(c.control), "!!New Account!!");
        EXPECT_EQ(list->count(), 4);
        controls().selectItem(c.control, 0);
        EXPECT_EQ(controls().text(c.control), "B");

        controls().clearList(c.control);
        EXPECT_EQ(list->count(), 0);
        EXPECT_EQ(controls().text(c.control), "");
    }
}

TEST_F(WindowControlsTest, TypedComboTextIsUsedAsTyped) {
    struct Case {
        const char* typed;
    };
    // A prefix of an entry, and an entry in other letters' case: neither is completed,
    // replaced by the entry, or added to the list.
    for (const Case& c : {Case{"acm"}, Case{"acme ltd"}, Case{"New one"}}) {
        SCOPED_TRACE(c.typed);
        controls().clearList(Control::cmboAccountTarget);
        controls().addItem(Control::cmboAccountTarget, "ACME LTD");
        controls().addItem(Control::cmboAccountTarget, "ACME");
        QComboBox* list = combo("cmboAccountTarget");
        list->setFocus();
        QTest::keyClicks(list->lineEdit(), QString::fromUtf8(c.typed));
        QTest::keyClick(list->lineEdit(), Qt::Key_Return);
        widget<QWidget>("cmboImportUser")->setFocus();  // and leave the box
        EXPECT_EQ(controls().text(Control::cmboAccountTarget), c.typed);
        EXPECT_EQ(list->count(), 2);
    }
}

// Counts paints of the widgets it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Notes whether a posted event has been delivered.
class PostedProbe : public QObject {
public:
    bool delivered = false;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            delivered = true;
            return true;
        }
        return QObject::event(e);
    }
};

TEST_F(WindowControlsTest, RedrawPaintsTheProgressLineAtOnceWithoutTakingInput) {
    QCoreApplication::processEvents();  // nothing left from showing the window
    QTest::qWait(50);                   // a screen frame has passed since the last paint
    PaintCounter progressLine;
    auto* box = widget<QLineEdit>("Mess1");
    box->installEventFilter(&progressLine);
    PostedProbe probe;
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));

    controls().setText(Control::Mess1, "Transfering MasterFile cFrom Record: F1");
    controls().redraw();

    EXPECT_GT(progressLine.paints, 0);
    EXPECT_EQ(box->text(), "Transfering MasterFile cFrom Record: F1");
    EXPECT_FALSE(probe.delivered) << "redraw ran the event loop";
    QCoreApplication::removePostedEvents(&probe);
}

TEST_F(WindowControlsTest, RedrawsComeAtMostOnceAScreenFrameAndTheLastTextShows) {
    QCoreApplication::processEvents();
    QTest::qWait(50);
    PaintCounter progressLine;
    auto* box = widget<QLineEdit>("Mess1");
    box->installEventFilter(&progressLine);

    // A burst of records: painted at most once a frame (about 16 ms), the rest wait. The
    // bound allows for the burst itself being slowed down by a busy machine.
    QElapsedTimer burst;
    burst.start();
    for (int record = 1; record <= 200; ++record) {
        controls().setText(Control::Mess1, "Record: " + std::to_string(record));
        controls().redraw();
    }
    EXPECT_GE(progressLine.paints, 1);
    EXPECT_LE(progressLine.paints, 1 + burst.elapsed() / 16 + 1);
    EXPECT_LT(progressLine.paints, 200);
    EXPECT_EQ(controls().text(Control::Mess1), "Record: 200");

    // Once a frame has passed the next redraw paints again...
    QTest::qWait(50);
    const int before = progressLine.paints;
    controls().setText(Control::Mess1, "Record: 201");
    controls().redraw();
    EXPECT_GT(progressLine.paints, before);
    EXPECT_EQ(box->text(), "Record: 201");

    // ...and the last text set reaches the box when the event loop runs again.
    controls().setText(Control::Mess1, "Record: 202");
    QCoreApplication::processEvents();
    EXPECT_EQ(box->text(), "Record: 202");
}

// What the screen shows of the window: its backing store as last painted, not a fresh render.
QImage OnScreen(QWidget& window) {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Paints over part of the window's picture behind Qt's back, as a question that has closed or
// another window moved away leaves its image on a screen without a compositor.
void LeaveAStaleImage(QWidget& window, const QRect& area) {
    QBackingStore* store = window.backingStore();
    store->beginPaint(QRegion(area));
    {
        QPainter painter(store->paintDevice());
        painter.fillRect(area, Qt::magenta);
    }
    store->endPaint();
}

TEST_F(WindowControlsTest, RedrawDuringARunRepaintsTheWholeWindow) {
    QCoreApplication::processEvents();
    QTest::qWait(50);
    // Where the second question stood (the middle of the window) and a strip that another
    // window uncovered (the top left, over the file boxes and their labels).
    const QRect question(window.width() / 4, window.height() / 3, window.width() / 2,
                         window.height() / 4);
    const QRect uncovered(0, 0, window.width() / 2, window.height() / 5);
    for (const QRect& area : {question, uncovered}) LeaveAStaleImage(window, area);
    ASSERT_EQ(OnScreen(window).pixelColor(question.center()), QColor(Qt::magenta));

    PostedProbe probe;
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
    controls().setText(Control::Mess1, "Transfering MasterFile cFrom Record: F1");
    controls().redraw();

    const QImage shown = OnScreen(window);
    const QImage own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), own.size());
    for (const QRect& area : {question, uncovered}) {
        EXPECT_EQ(shown.copy(area), own.copy(area))
            << "the stale image stays at " << area.x() << "," << area.y();
    }
    EXPECT_FALSE(probe.delivered) << "redraw ran the event loop";
    QCoreApplication::removePostedEvents(&probe);
}

// Between repaints of the whole window a redraw paints less; what the screen shows must still
// come up to date: after a question has closed at once, after another window moved away
// within a fraction of a second, and a control changed during the run with the progress line.
TEST_F(WindowControlsTest, RedrawsBetweenWholeRepaintsKeepTheScreenUpToDate) {
    struct Case {
        const char* what;
        // Happens right after a redraw that painted the window; gives the area to look at.
        std::function<QRect(frmKelvane&)> between;
        int runMilliseconds;  // how long the run goes on redrawing before the area is looked at
    };
    const Case cases[] = {
        {"a question was answered",
         [](frmKelvane& shown) {
             ModalAnswerer answerer(&shown);
             shown.messageBox("Are you sure you wish to proceed?", MessageButtons::YesNo,
                              MessageIcon::None);
             const QRect question(shown.width() / 4, shown.height() / 3, shown.width() / 2,
                                  shown.height() / 4);
             LeaveAStaleImage(shown, question);
             return question;
         },
         0},
        {"another window moved away",
         [](frmKelvane& shown) {
             const QRect uncovered(0, 0, shown.width() / 2, shown.height() / 5);
             LeaveAStaleImage(shown, uncovered);
             return uncovered;
         },
         600},
        {"another control's text changed",
         [](frmKelvane& shown) {
             shown.setText(Control::cmboAccountTarget, "ACME Zürich");
             return shown.findChild<QWidget*>(QStringLiteral("cmboAccountTarget"))->geometry();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frmKelvane shown;
        shown.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
        QCoreApplication::processEvents();
        shown.setText(Control::Mess1, "Transfering MasterFile cFrom Record: F1");
        shown.redraw();

        const QRect area = c.between(shown);
        // The run goes on without the event loop, a record now and then.
        QElapsedTimer run;
        run.start();
        int record = 2;
        do {
            QTest::qSleep(20);  // a screen frame
            shown.setText(Control::Mess1,
                          "Transfering MasterFile cFrom Record: F" + std::to_string(record++));
            shown.redraw();
        } while (run.elapsed() < c.runMilliseconds);

        const QImage onScreen = OnScreen(shown);
        const QImage own = shown.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(onScreen.size(), own.size());
        EXPECT_EQ(onScreen.copy(area), own.copy(area));
        EXPECT_EQ(shown.text(Control::Mess1),
                  "Transfering MasterFile cFrom Record: F" + std::to_string(record - 1));
    }
}

enum class Reply { ClickOk, ClickYes, ClickNo, Escape };

struct MessageCase {
    const char* text;
    MessageButtons buttons;
    MessageIcon icon;
    Reply reply;
    QMessageBox::Icon shownIcon;
    QMessageBox::StandardButtons shownButtons;
    QMessageBox::StandardButton defaultButton;
    Answer answer;
};

const MessageCase kMessageCases[] = {
    {"Import Completed", MessageButtons::Ok, MessageIcon::Critical, Reply::ClickOk,
     QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, Answer::Ok},
    {"Please ensure that no-one is using either the source or target complaint system!",
     MessageButtons::Ok, MessageIcon::Exclamation, Reply::Escape, QMessageBox::Warning,
     QMessageBox::Ok, QMessageBox::Ok, Answer::Ok},
    {"Are you sure you wish to proceed?", MessageButtons::YesNo, MessageIcon::None, Reply::ClickYes,
     QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, Answer::Yes},
    {"Last chance, Are you sure you wish to proceed?", MessageButtons::YesNo, MessageIcon::None,
     Reply::ClickNo, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
     Answer::No},
    // Closing a question without an answer is not a Yes.
    {"Are you sure you wish to proceed?", MessageButtons::YesNo, MessageIcon::None, Reply::Escape,
     QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, Answer::No},
    // An engine's text is shown as it is, never as markup.
    {"Error <b>near</b> \"x\" & <table>", MessageButtons::Ok, MessageIcon::Critical, Reply::ClickOk,
     QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, Answer::Ok},
};

TEST_F(WindowControlsTest, MessageBoxesAreModalTitledKelvaneAndReturnTheAnswer) {
    for (const MessageCase& c : kMessageCases) {
        SCOPED_TRACE(c.text);
        ModalAnswerer answerer(&window);
        switch (c.reply) {
            case Reply::ClickOk:
                answerer.thenClick(QMessageBox::Ok);
                break;
            case Reply::ClickYes:
                answerer.thenClick(QMessageBox::Yes);
                break;
            case Reply::ClickNo:
                answerer.thenClick(QMessageBox::No);
                break;
            case Reply::Escape:
                answerer.thenEscape();
                break;
        }
        EXPECT_EQ(controls().messageBox(c.text, c.buttons, c.icon), c.answer);

        ASSERT_EQ(answerer.seen.size(), 1u);
        const ModalAnswerer::Seen& seen = answerer.seen[0];
        EXPECT_TRUE(seen.isMessageBox);
        EXPECT_EQ(seen.title, QStringLiteral("Kelvane"));
        EXPECT_EQ(seen.text.toStdString(), c.text);
        EXPECT_EQ(seen.textFormat, Qt::PlainText);
        EXPECT_EQ(seen.icon, c.shownIcon);
        EXPECT_EQ(seen.buttons, c.shownButtons);
        EXPECT_EQ(seen.defaultButton, c.defaultButton);
        EXPECT_FALSE(seen.buttons & QMessageBox::Help);
        EXPECT_FALSE(seen.flags & Qt::WindowContextHelpButtonHint);
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    }
}

TEST_F(WindowControlsTest, FailureShowsItsCauseBelowTheMessage) {
    const std::string detail =
        "Cause: UNIQUE constraint failed: <b>cManufac</b>.ManuCode\n"
        "Records saved before the failure stay in the target; its backup is t.mdb.003.";
    {
        ModalAnswerer answerer(&window);
        controls().messageBox("Error during MasterFileRecord cManufac. Import Cancelled",
                              MessageButtons::Ok, MessageIcon::Critical, detail);
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].text.toStdString(),
                  "Error during MasterFileRecord cManufac. Import Cancelled");
        EXPECT_EQ(answerer.seen[0].detail.toStdString(), detail);
        EXPECT_TRUE(answerer.seen[0].detailVisible);
        EXPECT_EQ(answerer.seen[0].detailFormat, Qt::PlainText);
    }

    // Without a detail the box holds the message alone.
    ModalAnswerer plain(&window);
    controls().messageBox("Import Completed", MessageButtons::Ok, MessageIcon::Critical);
    ASSERT_EQ(plain.seen.size(), 1u);
    EXPECT_TRUE(plain.seen[0].detail.isEmpty());
}

// Chooses `path` in the next file dialog.
ModalAnswerer::Handler Choose(const std::string& path) {
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();  // through QDialog: the override is protected
    };
}

TEST_F(WindowControlsTest, SourceButtonPutsTheChosenFileInTheSourceBox) {
    test::TempDir dir;
    const std::string source = dir.file("acc.mdb");
    test::WriteFileBytes(source, "");
    ModalAnswerer answerer(&window);
    answerer.then(Choose(source));

    widget<QPushButton>("cmdFindSourceDBFile")->click();

    ASSERT_FALSE(answerer.seen.empty());
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("Find Database"));
    EXPECT_EQ(controls().text(Control::impDBFileName), source);
    EXPECT_EQ(controls().text(Control::targetDBFileName), "");
}

TEST_F(WindowControlsTest, TargetButtonPutsTheChosenFileInTheTargetBox) {
    test::TempDir dir;
    const std::string target = dir.file("target.mdb");
    test::MakeComplaintDb(target);
    ModalAnswerer answerer(&window);  // what follows the choice is answered by default
    answerer.then(Choose(target));

    widget<QPushButton>("cmdFindTargetFile")->click();

    ASSERT_FALSE(answerer.seen.empty());
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("Find Database"));
    EXPECT_EQ(controls().text(Control::targetDBFileName), target);
    EXPECT_EQ(controls().text(Control::impDBFileName), "");
}

TEST_F(WindowControlsTest, ImportButtonStartsTheRunWhichFirstChecksTheChoices) {
    ModalAnswerer answerer(&window);
    answerer.thenClick(QMessageBox::Ok);

    widget<QPushButton>("cmdImport")->click();

    // No file chosen yet: refused before the first question.
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(
        answerer.seen[0].text,
        QStringLiteral("Choose the database file to import from and the one to import to first."));
    EXPECT_EQ(answerer.seen[0].buttons, QMessageBox::Ok);
}

}  // namespace
}  // namespace kelvane
