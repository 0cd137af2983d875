// The window as the operator first sees it: every control, the window itself, the keyboard
// order and where the focus starts.
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "app/Twips.h"
#include "app/frmKelvane.h"

namespace kelvane {
namespace {

// Checks the main window against a fixed table of its controls, with sizes in twips turned into
// pixels at the screen's own resolution. One test pins the twips conversion with literal numbers;
// the others build a fresh window each, so no state passes between them. The layout test walks the
// table row by row, and the focus test derives the expected Tab order from the same rows.
// Geometry, visibility and focus are read only after the window has been shown and waited for.
enum class Kind { Label, TextBox, Button, ComboBox, CheckBox };

// One row describes one control. The name has to equal the widget's object name, since that is how
// the tests find it.
struct ControlCase {
    const char* name;
    Kind kind;
    // The text as the operator reads it, so an ampersand is written once here. For a text box or
    // combo box it is the text initially in the edit field.
    const char* caption;
    // Relative to the window's client area, because each control is checked to be a direct child
    // of the window.
    int left, top, width, height;  // twips
    // Unique in the table, 0 to 22. Labels have one too, which leaves gaps in the order of the
    // controls that take focus.
    int tabIndex;
};

// Rows run from the top of the window to the bottom, not in tab order; the focus test sorts them
// itself.
const ControlCase kControlCases[] = {
    {"Label3", Kind::Label, "Database File to Import From", 480, 120, 5055, 255, 5},
    {"impDBFileName", Kind::TextBox, "", 480, 360, 4935, 285, 4},
    {"cmdFindSourceDBFile", Kind::Button, "Find DB File", 5400, 360, 1095, 255, 6},
    {"Label6", Kind::Label, "Database File to Import To", 480, 720, 5055, 255, 14},
    {"targetDBFileName", Kind::TextBox, "", 480, 960, 4935, 285, 13},
    {"cmdFindTargetFile", Kind::Button, "Find DB File", 5400, 960, 1095, 255, 12},
    {"Label1", Kind::Label, "Account to Import From", 480, 1320, 5055, 255, 1},
    {"cmboAccountSource", Kind::ComboBox, "Combo1", 480, 1560, 5055, 315, 0},
    {"Label4", Kind::Label, "Account to Import To", 480, 1920, 5055, 255, 8},
    {"cmboAccountTarget", Kind::ComboBox, "Combo1", 480, 2160, 5055, 315, 7},
    {"chkTargetUpdate", Kind::CheckBox, "Check For Updates", 5640, 2160, 1215, 375, 15},
    {"Label5", Kind::Label, "Import As User", 480, 2520, 5055, 255, 10},
    {"cmboImportUser", Kind::ComboBox, "Combo1", 480, 2760, 5055, 315, 9},
    {"chkProducts", Kind::CheckBox, "Products & Products Groups", 480, 3240, 5055, 255, 16},
    {"chkCOmpType", Kind::CheckBox, "Complaint Types", 480, 3600, 5055, 255, 17},
    {"chkCompGroup", Kind::CheckBox, "Complaint Groups", 480, 3960, 5055, 255, 18},
    {"chkManu", Kind::CheckBox, "Manufacture's", 480, 4320, 5055, 255, 19},
    {"chkSource", Kind::CheckBox, "Complaint Sources", 480, 4680, 5055, 255, 20},
    {"chkPurchase", Kind::CheckBox, "Purchased From", 480, 5040, 5055, 255, 21},
    {"chkActions", Kind::CheckBox, "Internal & External Actions", 480, 5400, 5055, 255, 22},
    {"cmdImport", Kind::Button, "Go Ahead and Import", 2520, 5760, 1215, 615, 11},
    {"Label2", Kind::Label, "Progress Information", 480, 6480, 5055, 375, 3},
    {"Mess1", Kind::TextBox, "", 480, 6720, 4935, 285, 2},
};

// The tests' own conversion, so that expected geometry does not come from the code under test.
// Dividing by 1440.0 keeps the fraction for lround, which takes halves away from zero: 255 twips
// at 144 dpi is 25.5 and gives 26.
int Px(int twips, int dpi) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); }

// The caption a button or check box shows: "&&" shows as "&"; a single "&" would not show
// and would mark an access key instead.
QString ShownCaption(const QAbstractButton* button) {
    const QString text = button->text();
    // Pairs are removed first, so any ampersand left is a single one: "Products && Products
    // Groups" leaves none. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_EQ(QString(text).remove(QLatin1String("&&")).indexOf(u'&'), -1)
        << "access key in " << text.toStdString();
    return QString(text).replace(QLatin1String("&&"), QLatin1String("&"));
}

// The control of the table that owns `w` (the focus may sit in a combo box's edit field).
std::string OwningControl(QWidget* w) {
    // Climbs from the widget through its parents to the first name in the table. A null widget, or
    // one outside the listed controls, gives an empty string, which matches no row and so fails
    // the comparison in the caller.
    for (; w != nullptr; w = w->parentWidget()) {
        for (const ControlCase& c : kControlCases) {
            if (w->objectName() == QLatin1String(c.name)) return c.name;
        }
    }
    return {};
}

// Exposure alone is not enough for the keyboard: the focus widget is that of the active window, so
// activation is requested and waited for as well.
void ShowAndActivate(QWidget& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// The expected pixels are written out as literals, so this check does not lean on Px.
struct TwipsCase {
    int twips;
    int dpi;
    int pixels;
};

TEST(WindowLayout, TwipsBecomePixelsAtTheScreensResolution) {
    const TwipsCase cases[] = {
        {15, 96, 1},       // 15 twips a pixel at 96 dpi
        {7125, 96, 475},   // the client width
        {7065, 96, 471},   // and height
        {7125, 120, 594},  // 593.75 at 120 dpi
        {255, 144, 26},    // 25.5 rounds up
        {5055, 192, 674},  // a list's width on a screen of twice the density
        {0, 120, 0},       // nothing stays nothing
    };
    for (const TwipsCase& c : cases) {
        EXPECT_EQ(TwipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " twips at " << c.dpi;
    }
}

TEST(WindowLayout, EveryControlAsDesigned) {
    frmKelvane w;
    // isVisible is true only once the parent window is shown too.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Each axis has its own resolution: left and width use the horizontal one, top and height the
    // vertical one.
    const int dpiX = w.logicalDpiX();
    const int dpiY = w.logicalDpiY();

    // A failed ASSERT ends the whole test, leaving later rows unchecked, while a failed EXPECT
    // lets the loop go on. The trace puts the control's name in the message.
    for (const ControlCase& c : kControlCases) {
        SCOPED_TRACE(c.name);
        auto* widget = w.findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr);
        // findChild searches all descendants, so this rules out a control nested in some other
        // container, where its geometry would have a different origin.
        EXPECT_EQ(widget->parentWidget(), &w);
        // Position and size are rounded separately. At 120 dpi a text box 4935 by 285 twips is
        // 411.25 by 23.75 pixels, expected as 411 by 24.
        EXPECT_EQ(widget->geometry(),
                  QRect(Px(c.left, dpiX), Px(c.top, dpiY), Px(c.width, dpiX), Px(c.height, dpiY)));
        EXPECT_TRUE(widget->isEnabled());
        EXPECT_TRUE(widget->isVisible());
        const QString caption = QString::fromUtf8(c.caption);

        switch (c.kind) {
            case Kind::Label: {
                auto* label = qobject_cast<QLabel*>(widget);
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(label->text(), caption);
                // The mask drops the vertical flags, which share the same value.
                EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
                EXPECT_FALSE(label->autoFillBackground());  // transparent
                break;
            }
            case Kind::TextBox: {
                auto* box = qobject_cast<QLineEdit*>(widget);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->text(), caption);
                EXPECT_FALSE(box->isReadOnly());
                // Converting to std::string compares the characters; two plain char pointers would
                // compare addresses.
                const Qt::Alignment expected =
                    c.name == std::string("Mess1") ? Qt::AlignHCenter : Qt::AlignLeft;
                EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, expected);
                break;
            }
            case Kind::Button: {
                auto* button = qobject_cast<QPushButton*>(widget);
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(ShownCaption(button), caption);
                // Qt derives a shortcut from a single ampersand in the text, but one can also be
                // set directly, so the caption check alone would not cover it.
                EXPECT_TRUE(button->shortcut().isEmpty());
                break;
            }
            case Kind::ComboBox: {
                auto* combo = qobject_cast<QComboBox*>(widget);
                ASSERT_NE(combo, nullptr);
                EXPECT_TRUE(combo->isEditable());
                // The list is empty although text shows: the caption sits only in the edit field,
                // which an editable combo box allows. NoInsert keeps typed text from being added
                // to the list.
                EXPECT_EQ(combo->count(), 0);
                EXPECT_EQ(combo->currentText(), caption);
                EXPECT_EQ(combo->insertPolicy(), QComboBox::NoInsert);
                break;
            }
            case Kind::CheckBox: {
                auto* box = qobject_cast<QCheckBox*>(widget);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(ShownCaption(box), caption);
                EXPECT_TRUE(box->shortcut().isEmpty());
                EXPECT_FALSE(box->isTristate());
                EXPECT_EQ(box->checkState(), Qt::Unchecked);
                break;
            }
        }
        // Every other control must have no tip; a null QString compares equal to an empty one.
        const QString tip =
            c.name == std::string("chkTargetUpdate")
                ? QStringLiteral("Set if Transfering into an account already set up")
                : QString();
        EXPECT_EQ(widget->toolTip(), tip);
    }
}

TEST(WindowLayout, FixedDialogWindowCentredOnTheScreen) {
    frmKelvane w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Complaint Account Data Import Utility"));

    // A dialog window: kept out of the taskbar (on X11 it is transient for the application).
    EXPECT_EQ(w.windowType(), Qt::Dialog);
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    const QSize client(Px(7125, w.logicalDpiX()), Px(7065, w.logicalDpiY()));
    // Equal minimum and maximum sizes are what stop the window from being resized. At 96 dpi both
    // are 475 by 471.
    EXPECT_EQ(w.minimumSize(), client);
    EXPECT_EQ(w.maximumSize(), client);

    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.size(), client);
    // The frame includes the title bar, and the available area leaves out space such as a task
    // bar. Centres are whole pixels, so each axis may be one off: an offset of (1, -1) has length
    // 2 and still passes.
    const QPoint offset = w.frameGeometry().center() - w.screen()->availableGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
}

// The title bar and the task bar show the program's icon: the window's, drawn from the SVG
// that is installed beside the desktop entry.
TEST(WindowLayout, WindowShowsTheProgramsIcon) {
    frmKelvane w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QIcon icon = w.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        const QImage drawn = icon.pixmap(size, size).toImage();
        ASSERT_FALSE(drawn.isNull());
        // Drawn, not an empty square: the picture has opaque pixels of more than one colour.
        std::set<QRgb> colours;
        // Loops over the size actually drawn, which can differ from the one requested, for
        // instance on a high density screen.
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (qAlpha(drawn.pixel(x, y)) == 255) colours.insert(drawn.pixel(x, y));
        // At least three different fully opaque colours are needed; partly transparent edge pixels
        // do not count.
        EXPECT_GT(colours.size(), 2u);
    }
    // The window's own top-level window carries it to the platform.
    ASSERT_NE(w.windowHandle(), nullptr);
    EXPECT_FALSE(w.windowHandle()->icon().isNull());
}

TEST(WindowLayout, FocusStartsOnSourceAccountAndTabFollowsTabIndex) {
    frmKelvane w;
    ShowAndActivate(w);
    // Fatal, because the Tab walk below is compared from this starting point.
    ASSERT_EQ(OwningControl(QApplication::focusWidget()), "cmboAccountSource");

    // Labels take no focus; every other control comes in the order of its tab index.
    std::map<int, std::string> byTabIndex;
    // The map sorts by index, so gaps left by labels do not matter: 0, 2, 4, 6 begin the order
    // with cmboAccountSource, Mess1, impDBFileName and cmdFindSourceDBFile.
    for (const ControlCase& c : kControlCases) {
        if (c.kind != Kind::Label) byTabIndex[c.tabIndex] = c.name;
    }
    std::vector<std::string> expected;
    for (const auto& [index, name] : byTabIndex) expected.push_back(name);
    // The 17 controls that take focus become 18 entries, so the last Tab has to lead from
    // chkActions back to cmboAccountSource.
    expected.push_back(expected.front());  // and round again

    std::vector<std::string> visited{OwningControl(QApplication::focusWidget())};
    // Starts at 1 because the initial focus is already recorded. The focus widget is read again
    // for each key, since every Tab must go to the control that the previous one reached.
    for (size_t i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(OwningControl(QApplication::focusWidget()));
    }
    EXPECT_EQ(visited, expected);
}

}  // namespace
}  // namespace kelvane
