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
      bars_(DrawsBars(err)),
      in_(in),
      err_(err),
      progress_(err, bars_, TerminalWidth(err)) {}

void TerminalControls::putLine(std::string_view text, const char* end) {
    // The program's own texts break their lines with '\n'; every other control character can
    // only have come from the data (which the texts show visibly where they quote it) and
    // never reaches the terminal as such.
    std::fprintf(err_, "%s%s", VisibleLines(text).c_str(), end);
}

void TerminalControls::setText(Control c, std::string_view text) {
    ControlValues::setText(c, text);
    // Once every record of the table under way is saved, the next progress text comes after
    // its copy's last commit.
    if (c == Control::Mess1 && stop_ && done_ >= total_) stop_->tableEnded();
}

Answer TerminalControls::messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                                    std::string_view detail) {
    progress_.finishLine();
    if (buttons == MessageButtons::Ok) {
        if (icon == MessageIcon::Critical) failureShown_ = true;
        const bool failure = icon == MessageIcon::Critical && text != "Import Completed";
        if (stop_) {
            stop_->tableEnded();
            // The cancellation a stop makes is told by the stop's own lines.
            if (failure && stop_->pending() != 0) return Answer::Ok;
        }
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
    const Answer answer = ask(text);
    // The second Yes lets the run write.
    if (answer == Answer::Yes && ++yesAnswers_ == 2 && stop_) stop_->runWrites();
    return answer;
}

Answer TerminalControls::ask(std::string_view question) {
    if (answerYes_) return Answer::Yes;
    for (;;) {
        // Both questions lead to changes: Return alone answers No.
        putLine(question, " [y/N] ");
        std::fflush(err_);
        char line[256];
        if (!std::fgets(line, sizeof line, in_)) {
            std::fputc('\n', err_);
            return Answer::No;
        }
        const std::string answer = lowerTrimmed(line);
        if (answer == "y" || answer == "yes") return Answer::Yes;
        if (answer.empty() || answer == "n" || answer == "no") return Answer::No;
    }
}

void TerminalControls::tableStarted(std::string_view table, long total) {
    done_ = 0;
    total_ = total;
    if (!quiet_) progress_.tableStarted(table, total);
    if (stop_) stop_->tableStarted(table, total);
}

void TerminalControls::recordProgress(std::string_view table, long done, long total,
                                      bool wroteOver) {
    done_ = done;
    total_ = total;
    if (!quiet_) progress_.recordSaved(table, done, total, wroteOver);
    if (stop_) stop_->recordSaved(done);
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
