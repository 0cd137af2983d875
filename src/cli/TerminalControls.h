#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/FileDialog.h"
#include "import/WindowControls.h"

namespace kelvane::cli {

// The import window's controls on a terminal: texts, ticks and lists held as values; message
// boxes become lines on standard error, questions are asked on the terminal (or answered Yes);
// the progress of a table copy is one line redrawn in place on a terminal, otherwise one line
// per table. The file dialog answers with the files given on the command line.
class TerminalControls : public WindowControls, public FileDialog {
public:
    TerminalControls(bool answerYes, std::FILE* in, std::FILE* err);

    // The files the two "Find DB File" buttons get, in order.
    std::deque<FileChoice> fileChoices;

    std::string text(Control c) const override;
    void setText(Control c, std::string_view text) override;
    bool isTicked(Control c) const override;
    void clearList(Control c) override;
    void addItem(Control c, std::string_view entry) override;
    void selectItem(Control c, int position) override;
    void redraw() override {}
    Answer messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon) override;
    void recordProgress(std::string_view table, long done, long total) override;
    std::optional<FileChoice> showOpen(const FileDialogSettings& settings) override;

    void tick(Control c, bool on) { ticks_[c] = on; }
    const std::vector<std::string>& items(Control c) { return combos_[c].items; }
    // A message with the critical icon was shown (a failure, or "Import Completed").
    bool failureShown() const { return failureShown_; }

private:
    struct Combo {
        std::vector<std::string> items;
        std::string text;
    };
    void endProgressLine();

    bool answerYes_;
    std::FILE* in_;
    std::FILE* err_;
    bool errIsTerminal_;
    bool progressLineOpen_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool failureShown_ = false;
    std::map<Control, std::string> texts_;
    std::map<Control, bool> ticks_;
    std::map<Control, Combo> combos_;
};

}  // namespace kelvane::cli
