#include "TerminalControls.h"

#include <unistd.h>

#include <cctype>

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

}  // namespace

TerminalControls::TerminalControls(bool answerYes, std::FILE* in, std::FILE* err)
    : answerYes_(answerYes), in_(in), err_(err), errIsTerminal_(isatty(fileno(err)) == 1) {}

void TerminalControls::endProgressLine() {
    if (!progressLineOpen_) return;
    std::fputc('\n', err_);
    progressLineOpen_ = false;
}

void TerminalControls::putLine(std::string_view text, const char* end) {
    // Texts can hold values from the data: no control character reaches the terminal as such.
    const std::string shown = VisibleText(text);
    std::fprintf(err_, "%s%s", shown.c_str(), end);
}

Answer TerminalControls::messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                                    std::string_view detail) {
    endProgressLine();
    if (buttons == MessageButtons::Ok) {
        if (icon == MessageIcon::Critical) failureShown_ = true;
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

void TerminalControls::recordProgress(std::string_view table, long done, long total) {
    const bool last = done >= total;
    if (!errIsTerminal_) {
        if (last)
            std::fprintf(err_, "%.*s: %ld of %ld records\n", static_cast<int>(table.size()),
                         table.data(), done, total);
        return;
    }
    // Redrawing the line for every record would cost more than copying it.
    const auto now = std::chrono::steady_clock::now();
    if (!last && progressLineOpen_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    std::fprintf(err_, "\r\033[K%.*s: %ld of %ld records", static_cast<int>(table.size()),
                 table.data(), done, total);
    progressLineOpen_ = true;
    if (last) endProgressLine();
    std::fflush(err_);
}

std::optional<FileChoice> TerminalControls::showOpen(const FileDialogSettings&) {
    if (fileChoices.empty()) return std::nullopt;
    FileChoice choice = fileChoices.front();
    fileChoices.pop_front();
    return choice;
}

}  // namespace kelvane::cli
