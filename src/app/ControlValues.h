#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "import/WindowControls.h"

namespace kelvane {

// The import window's controls held as plain values, for front ends without widgets: text
// boxes, check boxes and combo boxes (which show "Combo1" until filled). Redraw has nothing
// to do; message boxes are the front end's own.
class ControlValues : public WindowControls {
public:
    struct Combo {
        std::vector<std::string> items;
        std::string text;
        int selected = -1;
    };

    ControlValues();

    std::map<Control, std::string> texts;  // text boxes
    std::map<Control, bool> ticks;         // check boxes
    std::map<Control, Combo> combos;       // combo boxes

    void tick(Control c, bool on = true) { ticks[c] = on; }

    std::string text(Control c) const override;
    void setText(Control c, std::string_view text) override;
    bool isTicked(Control c) const override;
    void clearList(Control c) override;
    void addItem(Control c, std::string_view entry) override;
    void selectItem(Control c, int position) override;
    void redraw() override {}

    static bool isCombo(Control c);
};

}  // namespace kelvane
