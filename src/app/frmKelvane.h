#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include "FileDialog.h"
#include "import/KelvaneState.h"
#include "import/WindowControls.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kelvane {

// The program's icon: the installed kelvane.svg through the icon theme, or the same picture
// built into the program where the theme lacks it.
QIcon KelvaneIcon();

// The import window: a fixed-size dialog window with every control of the utility, holding the
// program's state. The procedures reach its controls, message boxes and file-open dialog
// through WindowControls and FileDialog; only the three buttons and Return in the two file
// boxes have handlers.
class frmKelvane : public QWidget, public WindowControls, public FileDialog {
    Q_OBJECT

public:
    explicit frmKelvane(QWidget* parent = nullptr);
    ~frmKelvane() override;

    KelvaneState& state() { return state_; }
    const KelvaneState& state() const { return state_; }

    // Start-up: Form_Load while the window is still hidden (so its warning comes first), then
    // shows the window centred on the screen.
    void startUp();

    // WindowControls.
    std::string text(Control c) const override;
    void setText(Control c, std::string_view text) override;
    bool isTicked(Control c) const override;
    void clearList(Control c) override;
    void addItem(Control c, std::string_view entry) override;
    void selectItem(Control c, int position) override;
    // Paints the progress line, now, without taking any input, at most once a screen frame;
    // the whole window after a message box and a few times a second.
    void redraw() override;
    Answer messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                      std::string_view detail = {}) override;

    // FileDialog: CommonDialog1.
    std::optional<FileChoice> showOpen(const FileDialogSettings& settings) override;

protected:
    void showEvent(QShowEvent* event) override;
    // Form_Unload; closing is never refused.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* control(Control c) const;
    QComboBox* combo(Control c) const;
    void centreOnScreen();
    // Runs a button's procedure; an error that escapes it is shown instead of ending the
    // program inside Qt's event handling.
    template <typename Procedure>
    void runHandler(Procedure&& procedure);

    // The progress line's text, put into its box at most once a screen frame.
    void showProgress();
    bool frameHasPassed() const;

    // The controls by Control (Mess1 is the last), the check boxes among them (null for the
    // others, asked at every record), and the progress line.
    static constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::Mess1) + 1;
    std::array<QWidget*, kControlCount> controls_{};
    std::array<QCheckBox*, kControlCount> checkBoxes_{};
    QLineEdit* progressLine_ = nullptr;

    KelvaneState state_;
    QElapsedTimer lastPaint_;
    qint64 frameNanoseconds_ = 1'000'000'000 / 60;  // of the screen the window was last painted on
    // When the whole window was last repainted during a run; invalid: at the next redraw.
    QElapsedTimer lastWholePaint_;
    static constexpr qint64 kWholePaintMilliseconds = 200;
    std::string progressText_;
    bool progressPending_ = false;  // progressText_ is not in the box yet
    QTimer progressTimer_;
};

}  // namespace kelvane
