/*
 * Keeps control values in three maps, with text routed by kind: a combo box's lives in its Combo,
 * other controls' in texts. Reading a control that was never set gives an empty string or false
 * and adds no entry.
 */
#include "ControlValues.h"

namespace kelvane {

ControlValues::ControlValues() {
    for (Control c :
         {Control::cmboAccountSource, Control::cmboAccountTarget, Control::cmboImportUser}) {
        combos[c].text = "Combo1";
    }
}

bool ControlValues::isCombo(Control c) {
    return c == Control::cmboAccountSource || c == Control::cmboAccountTarget ||
           c == Control::cmboImportUser;
}

std::string ControlValues::text(Control c) const {
    if (isCombo(c)) {
        auto it = combos.find(c);
        return it == combos.end() ? std::string() : it->second.text;
    }
    auto it = texts.find(c);
    return it == texts.end() ? std::string() : it->second;
}

void ControlValues::setText(Control c, std::string_view text) {
    if (isCombo(c))
        combos[c].text = std::string(text);
    else
        texts[c] = std::string(text);
}

bool ControlValues::isTicked(Control c) const {
    auto it = ticks.find(c);
    return it != ticks.end() && it->second;
}

// The fresh Combo has empty text and selected -1, so "Combo1" does not come back.
void ControlValues::clearList(Control c) { combos[c] = Combo{}; }

void ControlValues::addItem(Control c, std::string_view entry) {
    combos[c].items.emplace_back(entry);
}

void ControlValues::selectItem(Control c, int position) {
    Combo& combo = combos[c];
    // With two items, positions 0 and 1 are taken; -1 and 2 leave selection and text unchanged.
    if (position < 0 || position >= static_cast<int>(combo.items.size())) return;
    combo.selected = position;
    combo.text = combo.items[static_cast<size_t>(position)];
}

}  // namespace kelvane
