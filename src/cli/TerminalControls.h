#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "app/ControlValues.h"
#include "app/FileDialog.h"

namespace kelvane::cli {

// The import window's controls on a terminal: texts, ticks and lists held as values; message
// boxes become lines on standard error, questions are asked on the terminal (or answered Yes);
// the progress of a table copy is one line redrawn in place on a terminal, otherwise one line
// per table. The file dialog answers with the files given on the command line.
class TerminalControls : public ControlValues, public FileDialog {
public:
    TerminalControls(bool answerYes, std::FILE* in, std::FILE* err);

    // The files the two "Find DB File" buttons get, in order.
    std::deque<FileChoice> fileChoices;

    Answer messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                      std::string_view detail = {}) override;
    void recordProgress(std::string_view table, long done, long total) override;
    std::optional<FileChoice> showOpen(const FileDialogSettings& settings) override;

    const std::vector<std::string>& items(Control c) { return combos[c].items; }
    // A message with the critical icon was shown (a failure, or "Import Completed").
    bool failureShown() const { return failureShown_; }

private:
    void endProgressLine();
    // `text` shown visibly on standard error, followed by `end`.
    void putLine(std::string_view text, const char* end);

    bool answerYes_;
    std::FILE* in_;
    std::FILE* err_;
    bool errIsTerminal_;
    bool progressLineOpen_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool failureShown_ = false;
};

}  // namespace kelvane::cli
