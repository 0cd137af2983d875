#include "TerminalControls.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "import/VisibleText.h"

namespace kelvane::cli {

namespace {

std::string lowerTrimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
    s.erase(0, start);
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Bars need a terminal that takes the escape sequence that clears a line.
bool DrawsBars(std::FILE* err) {
    if (isatty(fileno(err)) != 1) return false;
    const char* term = std::getenv("TERM");
    return !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

int TerminalWidth(std::FILE* err) {
    winsize size{};
    if (ioctl(fileno(err), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

}  // namespace

TerminalControls::TerminalControls(bool answerYes, std::FILE* in, std::FILE* err)
    : answerYes_(answerYes),
      in_(in),
      err_(err),
      progress_(err, DrawsBars(err), TerminalWidth(err)) {}

void TerminalControls::putLine(std::string_view text, const char* end) {
    // Texts can hold values from the data: no control character reaches the terminal as such.
    const std::string shown = VisibleText(text);
    std::fprintf(err_, "%s%s", shown.c_str(), end);
}

Answer TerminalControls::messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                                    std::string_view detail) {
    progress_.finishLine();
    if (buttons == MessageButtons::Ok) {
        if (icon == MessageIcon::Critical) failureShown_ = true;
        const bool failure = icon == MessageIcon::Critical && text != "Import Completed";
        if (quiet_ && !failure) return Answer::Ok;
        putLine(text, "\n");
        // The detail follows as lines of their own.
        while (!detail.empty()) {
            const std::size_t end = detail.find('\n');
            putLine(detail.substr(0, end), "\n");
            detail = end == std::string_view::npos ? std::string_view() : detail.substr(end + 1);
        }
        std::fflush(err_);
        return Answer::Ok;
    }
    if (answerYes_) return Answer::Yes;
    for (;;) {
        putLine(text, " [Y/n] ");
        std::fflush(err_);
        char line[256];
        if (!std::fgets(line, sizeof line, in_)) {
            std::fputc('\n', err_);
            return Answer::No;
        }
        const std::string answer = lowerTrimmed(line);
        if (answer.empty() || answer == "y" || answer == "yes") return Answer::Yes;
        if (answer == "n" || answer == "no") return Answer::No;
    }
}

void TerminalControls::tableStarted(std::string_view table, long total) {
    if (!quiet_) progress_.tableStarted(table, total);
}

void TerminalControls::recordProgress(std::string_view table, long done, long total,
                                      bool wroteOver) {
    if (!quiet_) progress_.recordSaved(table, done, total, wroteOver);
}

void TerminalControls::printSummary() {
    if (!quiet_) progress_.printSummary();
}

std::optional<FileChoice> TerminalControls::showOpen(const FileDialogSettings&) {
    if (fileChoices.empty()) return std::nullopt;
    FileChoice choice = fileChoices.front();
    fileChoices.pop_front();
    return choice;
}

}  // namespace kelvane::cli
