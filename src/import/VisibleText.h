#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// `text` with every control character shown as an escape, so that a value from the data can
// neither break a line of the audit log or the terminal nor reach the terminal as a command:
// \r, \n, \t for those three, \xHH for the other C0 controls and DEL (\x1b for ESC), \u0085
// style for the C1 controls, and \xHH for each byte that is not valid UTF-8. Everything else
// stays as it is.
std::string VisibleText(std::string_view text);

// A text of the program's own, broken into lines by '\n', with each line shown as VisibleText
// shows it: the program's line breaks stay line breaks; every other control character (which
// only a value quoted in it can bring) is shown as an escape.
std::string VisibleLines(std::string_view text);

}  // namespace kelvane
