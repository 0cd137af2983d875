#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/FileDialog.h"
#include "import/WindowControls.h"

namespace kelvane::test {

// A window without a screen: controls held as plain values, message boxes answered from a
// script and recorded, file dialogs answered from a queue.
class ScriptedControls : public WindowControls, public FileDialog {
public:
    struct Message {
        std::string text;
        MessageButtons buttons;
        MessageIcon icon;
    };
    struct Combo {
        std::vector<std::string> items;
        std::string text;
        int selected = -1;
    };

    // Answers for the Yes/No questions, in order; once used up every question gets Yes.
    std::deque<Answer> answers;
    // Choices for the file dialog, in order; nullopt is a cancel. Empty: cancel.
    std::deque<std::optional<FileChoice>> fileChoices;

    std::vector<Message> messages;                 // every message box shown
    std::vector<FileDialogSettings> dialogsShown;  // every file dialog shown
    std::vector<std::string> progressTexts;        // every text set on Mess1
    int redraws = 0;

    std::map<Control, std::string> texts;  // text boxes
    std::map<Control, bool> ticks;         // check boxes
    std::map<Control, Combo> combos;       // combo boxes

    ScriptedControls();

    void tick(Control c, bool on = true) { ticks[c] = on; }

    std::string text(Control c) const override;
    void setText(Control c, std::string_view text) override;
    bool isTicked(Control c) const override;
    void clearList(Control c) override;
    void addItem(Control c, std::string_view entry) override;
    void selectItem(Control c, int position) override;
    void redraw() override { ++redraws; }
    Answer messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon) override;
    std::optional<FileChoice> showOpen(const FileDialogSettings& settings) override;

    // The texts of the message boxes shown, in order.
    std::vector<std::string> messageTexts() const;

private:
    static bool isCombo(Control c);
};

}  // namespace kelvane::test
