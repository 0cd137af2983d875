#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/ControlValues.h"
#include "app/FileDialog.h"

namespace kelvane::test {

// A window without a screen: controls held as plain values, message boxes answered from a
// script and recorded, file dialogs answered from a queue.
class ScriptedControls : public ControlValues, public FileDialog {
public:
    struct Message {
        std::string text;
        MessageButtons buttons;
        MessageIcon icon;
        std::string detail = {};  // the text below the message; empty when none was given
    };

    // Answers for the Yes/No questions, in order; once used up every question gets Yes.
    std::deque<Answer> answers;
    // Choices for the file dialog, in order; nullopt is a cancel. Empty: cancel.
    std::deque<std::optional<FileChoice>> fileChoices;

    std::vector<Message> messages;                 // every message box shown
    std::vector<FileDialogSettings> dialogsShown;  // every file dialog shown
    std::vector<std::string> progressTexts;        // every text set on Mess1
    int redraws = 0;

    void setText(Control c, std::string_view text) override;
    void redraw() override { ++redraws; }
    Answer messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                      std::string_view detail = {}) override;
    std::optional<FileChoice> showOpen(const FileDialogSettings& settings) override;

    // The texts of the message boxes shown, in order.
    std::vector<std::string> messageTexts() const;
};

}  // namespace kelvane::test
