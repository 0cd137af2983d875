#include "frmKelvane.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "CommonDialog1.h"
#include "FindFileButtons.h"
#include "FormEvents.h"
#include "ImportUnderAccountLock.h"
#include "Twips.h"
#include "WrappingCaption.h"
#include "import/ImportRun.h"

namespace kelvane {

namespace {

enum class Kind { Label, TextBox, Button, ComboBox, CheckBox };

// One control of the window: position and size in twips within the client area, and its
// place in the keyboard order (0 first).
struct ControlDef {
    const char* name;
    Kind kind;
    const char* caption;
    int left, top, width, height;
    int tabIndex;
};

constexpr ControlDef kControls[] = {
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

constexpr int kClientWidth = 7125;
constexpr int kClientHeight = 7065;

constexpr const char* kTitle = "Complaint Account Data Import Utility";
constexpr const char* kMessageTitle = "Kelvane";
constexpr const char* kTargetUpdateTip = "Set if Transfering into an account already set up";

// A fixed dialog frame with a title and a close button only.
constexpr Qt::WindowFlags kWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

const char* ControlName(Control c) {
    switch (c) {
        case Control::impDBFileName:
            return "impDBFileName";
        case Control::targetDBFileName:
            return "targetDBFileName";
        case Control::cmboAccountSource:
            return "cmboAccountSource";
        case Control::cmboAccountTarget:
            return "cmboAccountTarget";
        case Control::cmboImportUser:
            return "cmboImportUser";
        case Control::chkTargetUpdate:
            return "chkTargetUpdate";
        case Control::chkProducts:
            return "chkProducts";
        case Control::chkCOmpType:
            return "chkCOmpType";
        case Control::chkCompGroup:
            return "chkCompGroup";
        case Control::chkManu:
            return "chkManu";
        case Control::chkSource:
            return "chkSource";
        case Control::chkPurchase:
            return "chkPurchase";
        case Control::chkActions:
            return "chkActions";
        case Control::Mess1:
            return "Mess1";
    }
    return "";
}

// Buttons and check boxes would take "&" as the mark of an access key ("& " would even bind
// Alt+Space); doubled, it shows as itself.
QString ShownCaption(const char* caption) {
    return QString::fromUtf8(caption).replace(u'&', QLatin1String("&&"));
}
QString CaptionOf(const QAbstractButton* button) {
    return QString(button->text()).replace(QLatin1String("&&"), QLatin1String("&"));
}

QWidget* MakeControl(const ControlDef& def, QWidget* parent) {
    switch (def.kind) {
        case Kind::Label: {
            auto* label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            label->setText(QString::fromUtf8(def.caption));
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            label->setAutoFillBackground(false);  // transparent
            return label;
        }
        case Kind::TextBox:
            return new QLineEdit(QString::fromUtf8(def.caption), parent);
        case Kind::Button: {
            auto* button = new WrappingButton(ShownCaption(def.caption), parent);
            // Enter on the focused button presses it, as Space does.
            button->setAutoDefault(true);
            return button;
        }
        case Kind::ComboBox: {
            auto* combo = new QComboBox(parent);
            combo->setEditable(true);
            // A typed text stays as typed: it is not added to the list, nor completed or
            // replaced by a list entry.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);
            combo->setEditText(QString::fromUtf8(def.caption));
            return combo;
        }
        case Kind::CheckBox: {
            auto* box = new WrappingCheckBox(ShownCaption(def.caption), parent);
            box->setTristate(false);
            box->setCheckState(Qt::Unchecked);
            return box;
        }
    }
    return nullptr;
}

}  // namespace

template <typename Procedure>
void frmKelvane::runHandler(Procedure&& procedure) {
    try {
        procedure();
    } catch (const std::exception& e) {
        messageBox(e.what(), MessageButtons::Ok, MessageIcon::Critical);
    }
}

QIcon KelvaneIcon() {
    // The icon theme finds the installed icon; run from the build folder, or where the theme
    // lacks it, the same picture built into the program serves.
    return QIcon::fromTheme(QStringLiteral("kelvane"),
                            QIcon(QStringLiteral(":/kelvane/kelvane.svg")));
}

frmKelvane::frmKelvane(QWidget* parent) : QWidget(parent, kWindowFlags) {
    setWindowTitle(QString::fromUtf8(kTitle));
    // The title bar and the task bar show it.
    setWindowIcon(KelvaneIcon());
    progressTimer_.setSingleShot(true);
    progressTimer_.setInterval(0);
    connect(&progressTimer_, &QTimer::timeout, this, &frmKelvane::showProgress);
    // The controls' heights are laid out for an 8-point font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    const int dpiX = logicalDpiX();
    const int dpiY = logicalDpiY();
    setFixedSize(TwipsToPixels(kClientWidth, dpiX), TwipsToPixels(kClientHeight, dpiY));

    std::vector<std::pair<int, QWidget*>> keyboardOrder;
    for (const ControlDef& def : kControls) {
        QWidget* w = MakeControl(def, this);
        w->setObjectName(QString::fromLatin1(def.name));
        w->setGeometry(TwipsToPixels(def.left, dpiX), TwipsToPixels(def.top, dpiY),
                       TwipsToPixels(def.width, dpiX), TwipsToPixels(def.height, dpiY));
        // Labels take no focus; the rest follow their tab index.
        if (def.kind != Kind::Label) keyboardOrder.emplace_back(def.tabIndex, w);
    }
    std::sort(keyboardOrder.begin(), keyboardOrder.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < keyboardOrder.size(); ++i) {
        QWidget::setTabOrder(keyboardOrder[i - 1].second, keyboardOrder[i].second);
    }

    // The procedures reach a control by its name many times a record: found once here.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        controls_[i] = findChild<QWidget*>(
            QString::fromLatin1(ControlName(static_cast<Control>(i))), Qt::FindDirectChildrenOnly);
        checkBoxes_[i] = qobject_cast<QCheckBox*>(controls_[i]);
    }
    progressLine_ = qobject_cast<QLineEdit*>(control(Control::Mess1));
    progressLine_->setAlignment(Qt::AlignCenter);
    control(Control::chkTargetUpdate)->setToolTip(QString::fromUtf8(kTargetUpdateTip));

    connect(findChild<QPushButton*>(QStringLiteral("cmdFindSourceDBFile")), &QPushButton::clicked,
            this,
            [this] { runHandler([this] { cmdFindSourceDBFile_Click(state_, *this, *this); }); });
    connect(findChild<QPushButton*>(QStringLiteral("cmdFindTargetFile")), &QPushButton::clicked,
            this,
            [this] { runHandler([this] { cmdFindTargetFile_Click(state_, *this, *this); }); });
    connect(findChild<QPushButton*>(QStringLiteral("cmdImport")), &QPushButton::clicked, this,
            [this] { runHandler([this] { ImportUnderAccountLock(state_, *this); }); });
    // Return in a file box takes the name typed there as the box's button takes a choice.
    connect(qobject_cast<QLineEdit*>(control(Control::impDBFileName)), &QLineEdit::returnPressed,
            this, [this] { runHandler([this] { impDBFileName_Return(state_, *this); }); });
    connect(qobject_cast<QLineEdit*>(control(Control::targetDBFileName)), &QLineEdit::returnPressed,
            this, [this] { runHandler([this] { targetDBFileName_Return(state_, *this); }); });

    control(Control::cmboAccountSource)->setFocus();
}

frmKelvane::~frmKelvane() = default;

void frmKelvane::startUp() {
    Form_Load(state_, *this);
    show();
}

QWidget* frmKelvane::control(Control c) const { return controls_[static_cast<std::size_t>(c)]; }

QComboBox* frmKelvane::combo(Control c) const { return qobject_cast<QComboBox*>(control(c)); }

std::string frmKelvane::text(Control c) const {
    if (c == Control::Mess1 && progressPending_) return progressText_;
    QWidget* w = control(c);
    if (auto* box = qobject_cast<QLineEdit*>(w)) return box->text().toStdString();
    if (auto* list = qobject_cast<QComboBox*>(w)) return list->currentText().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return CaptionOf(button).toStdString();
    return {};
}

void frmKelvane::setText(Control c, std::string_view text) {
    if (c == Control::Mess1) {
        // The progress line changes with every record copied; laying its text out costs
        // about half the copy of a record, so the box takes it when it is next painted.
        progressText_.assign(text);
        progressPending_ = true;
        if (!lastPaint_.isValid() || frameHasPassed()) {
            showProgress();
        } else if (!progressTimer_.isActive()) {
            progressTimer_.start();  // the box gets the last text when the event loop runs
        }
        return;
    }
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QWidget* w = control(c);
    if (auto* box = qobject_cast<QLineEdit*>(w)) {
        box->setText(value);
    } else if (auto* list = qobject_cast<QComboBox*>(w)) {
        list->setEditText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(QString(value).replace(u'&', QLatin1String("&&")));
    }
}

bool frmKelvane::isTicked(Control c) const {
    const QCheckBox* box = checkBoxes_[static_cast<std::size_t>(c)];
    return box != nullptr && box->checkState() != Qt::Unchecked;
}

void frmKelvane::clearList(Control c) {
    if (QComboBox* list = combo(c)) {
        list->clear();
        list->clearEditText();
    }
}

void frmKelvane::addItem(Control c, std::string_view entry) {
    QComboBox* list = combo(c);
    if (list == nullptr) return;
    // Qt selects the first entry added to an empty list; adding selects nothing here.
    const int index = list->currentIndex();
    const QString shown = list->currentText();
    list->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
    if (list->currentIndex() != index) {
        list->setCurrentIndex(index);
        list->setEditText(shown);
    }
}

void frmKelvane::selectItem(Control c, int position) {
    QComboBox* list = combo(c);
    if (list == nullptr || position < 0 || position >= list->count()) return;
    list->setCurrentIndex(position);
    // An equal index keeps a typed text; selecting shows the entry in any case.
    list->setEditText(list->itemText(position));
}

void frmKelvane::redraw() {
    // A table copy asks for a redraw after every record, far more often than a screen shows a
    // new picture, and one paint of the progress line costs several times the copy of a
    // record. So paint at most once a screen frame: the operator sees the same progress.
    if (lastPaint_.isValid() && !frameHasPassed()) return;
    showProgress();
    // A question that has closed, or another window moved over this one and away, may have
    // left its image anywhere on the window, and the window system's request to repaint that
    // part waits in the event queue until the run ends. So the whole window is repainted
    // after a question and then a few times a second, without delivering that queue: only
    // the paint itself runs, so no input is taken while a run holds the window. Painting every
    // control costs several times the progress line alone, so in the frames between only the
    // progress line is painted, with any other control whose text has changed.
    if (!lastWholePaint_.isValid() || lastWholePaint_.hasExpired(kWholePaintMilliseconds)) {
        repaint();
        lastWholePaint_.start();
    } else {
        progressLine_->repaint();
    }
    lastPaint_.start();
    // The screen's frame, read once a paint rather than at every record (the window may have
    // been moved to another screen since the last paint).
    const QScreen* shown = screen();
    const double hz = shown != nullptr && shown->refreshRate() > 1 ? shown->refreshRate() : 60.0;
    frameNanoseconds_ = static_cast<qint64>(1e9 / hz);
}

bool frmKelvane::frameHasPassed() const { return lastPaint_.nsecsElapsed() >= frameNanoseconds_; }

void frmKelvane::showProgress() {
    if (!progressPending_) return;
    progressPending_ = false;
    const QString value = QString::fromStdString(progressText_);
    if (progressLine_->text() != value) progressLine_->setText(value);
}

Answer frmKelvane::messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                              std::string_view detail) {
    // Before the window shows (the start-up warning) the box is centred on the screen.
    QMessageBox box(isVisible() ? this : nullptr);
    box.setWindowTitle(QString::fromUtf8(kMessageTitle));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Shown under the message without a further click: the cause and what became of the data.
    if (!detail.empty()) {
        box.setInformativeText(
            QString::fromUtf8(detail.data(), static_cast<qsizetype>(detail.size())));
        // Engine texts are shown as they are, never as markup.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    switch (icon) {
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
    }
    if (buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // The box may leave its image on the window: the next redraw paints all of it.
    lastWholePaint_.invalidate();
    const QAbstractButton* pressed = box.clickedButton();
    if (buttons == MessageButtons::Ok) return Answer::Ok;
    return pressed == box.button(QMessageBox::Yes) ? Answer::Yes : Answer::No;
}

std::optional<FileChoice> frmKelvane::showOpen(const FileDialogSettings& settings) {
    std::optional<FileChoice> choice = ShowOpenDialog(settings, this);
    // The dialog, like a message box, may leave its image on the window.
    lastWholePaint_.invalidate();
    return choice;
}

void frmKelvane::centreOnScreen() {
    const QScreen* where = screen();
    if (where == nullptr) return;
    const QRect area = where->availableGeometry();
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + (area.height() - outer.height()) / 2);
}

void frmKelvane::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) centreOnScreen();
    QWidget::showEvent(event);
}

void frmKelvane::closeEvent(QCloseEvent* event) {
    try {
        Form_Unload(state_);
    } catch (const std::exception&) {
        // The program ends with the window; a database that did not close is closed when the
        // state goes.
    }
    event->accept();
}

}  // namespace kelvane
