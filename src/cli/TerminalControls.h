#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "ProgressDisplay.h"
#include "StopOnSignal.h"
#include "app/ControlValues.h"
#include "app/FileDialog.h"

namespace kelvane::cli {

// The import window's controls on a terminal: texts, ticks and lists held as values; message
// boxes become lines on standard error, questions are asked on the terminal (or answered Yes);
// the progress of the table copies is shown by a ProgressDisplay. The file dialog answers
// with the files given on the command line.
class TerminalControls : public ControlValues, public FileDialog {
public:
    TerminalControls(bool answerYes, std::FILE* in, std::FILE* err);

    // The files the two "Find DB File" buttons get, in order.
    std::deque<FileChoice> fileChoices;

    void setText(Control c, std::string_view text) override;
    Answer messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                      std::string_view detail = {}) override;
    void tableStarted(std::string_view table, long total) override;
    void recordProgress(std::string_view table, long done, long total, bool wroteOver) override;
    std::optional<FileChoice> showOpen(const FileDialogSettings& settings) override;

    const std::vector<std::string>& items(Control c) { return combos[c].items; }
    // A message with the critical icon was shown (a failure, or "Import Completed").
    bool failureShown() const { return failureShown_; }

    // Only failures are printed from now on: no warning, no progress, no summary, and not
    // the closing "Import Completed".
    void setQuiet() { quiet_ = true; }
    // After a run: the summary of the tables copied, on a terminal.
    void printSummary();
    // A run's stop by a signal follows its progress from now on.
    void stopOnSignal(StopOnSignal* stop) { stop_ = stop; }
    // Whether bars are drawn on standard error.
    bool drawsBars() const { return bars_; }

private:
    // `text` shown visibly on standard error, followed by `end`.
    void putLine(std::string_view text, const char* end);
    // A question on the terminal, or Yes with --yes.
    Answer ask(std::string_view question);

    bool answerYes_;
    bool bars_;
    std::FILE* in_;
    std::FILE* err_;
    ProgressDisplay progress_;
    bool quiet_ = false;
    bool failureShown_ = false;
    int yesAnswers_ = 0;
    StopOnSignal* stop_ = nullptr;
    // The table whose copy is under way: its records saved, of its total.
    long done_ = 0;
    long total_ = 0;
};

}  // namespace kelvane::cli
