/*
 * Plays the operator's part in tests. Message boxes and file dialogs are logged first and then
 * answered from the front of their queues, so the logs stay complete after a queue has run dry.
 */
#include "ScriptedControls.h"

namespace kelvane::test {

void ScriptedControls::setText(Control c, std::string_view text) {
    ControlValues::setText(c, text);
    if (c == Control::Mess1) progressTexts.emplace_back(text);
}

Answer ScriptedControls::messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                                    std::string_view detail) {
    messages.push_back({std::string(text), buttons, icon, std::string(detail)});
    // A box with only an Ok button returns before the queue is touched, so a notice between two
    // questions does not use up the second one's answer.
    if (buttons == MessageButtons::Ok) return Answer::Ok;
    if (answers.empty()) return Answer::Yes;
    Answer a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<FileChoice> ScriptedControls::showOpen(const FileDialogSettings& settings) {
    dialogsShown.push_back(settings);
    if (fileChoices.empty()) return std::nullopt;
    auto choice = fileChoices.front();
    fileChoices.pop_front();
    return choice;
}

std::vector<std::string> ScriptedControls::messageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
}

}  // namespace kelvane::test
