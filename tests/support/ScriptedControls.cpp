#include "ScriptedControls.h"

namespace kelvane::test {

ScriptedControls::ScriptedControls() {
    for (Control c : {Control::cmboAccountSource, Control::cmboAccountTarget,
                      Control::cmboImportUser}) {
        combos[c].text = "Combo1";
    }
}

bool ScriptedControls::isCombo(Control c) {
    return c == Control::cmboAccountSource || c == Control::cmboAccountTarget ||
           c == Control::cmboImportUser;
}

std::string ScriptedControls::text(Control c) const {
    if (isCombo(c)) {
        auto it = combos.find(c);
        return it == combos.end() ? std::string() : it->second.text;
    }
    auto it = texts.find(c);
    return it == texts.end() ? std::string() : it->second;
}

void ScriptedControls::setText(Control c, std::string_view text) {
    if (isCombo(c)) {
        combos[c].text = std::string(text);
        return;
    }
    texts[c] = std::string(text);
    if (c == Control::Mess1) progressTexts.emplace_back(text);
}

bool ScriptedControls::isTicked(Control c) const {
    auto it = ticks.find(c);
    return it != ticks.end() && it->second;
}

void ScriptedControls::clearList(Control c) { combos[c] = Combo{}; }

void ScriptedControls::addItem(Control c, std::string_view entry) {
    combos[c].items.emplace_back(entry);
}

void ScriptedControls::selectItem(Control c, int position) {
    Combo& combo = combos[c];
    if (position < 0 || position >= static_cast<int>(combo.items.size())) return;
    combo.selected = position;
    combo.text = combo.items[static_cast<size_t>(position)];
}

Answer ScriptedControls::messageBox(std::string_view text, MessageButtons buttons,
                                    MessageIcon icon) {
    messages.push_back({std::string(text), buttons, icon});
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
