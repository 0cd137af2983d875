#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "import/WindowControls.h"

namespace kelvane::cli {

// What the command line asks for, checked before any file is touched.
struct Options {
    enum class Mode { Import, List, Restore };
    Mode mode = Mode::Import;

    std::string listFile;       // --list FILE
    std::string backup;         // --restore BACKUP, made absolute
    std::string restoreTarget;  // with --restore --target: the file or server database to
                                // restore ("" for the file the backup's name gives)
    bool force = false;         // with --restore: a backup of another database is put in place

    std::string source;  // --source FILE, made absolute (a server database's name as given)
    std::string target;  // --target FILE, made absolute (a server database's name as given)
    std::string fromAccount;
    std::string toAccount;
    std::optional<std::string> user;  // absent: the first entry of the user list
    bool update = false;
    std::vector<Control> categories;  // the category check boxes to tick
    bool yes = false;
    bool dryRun = false;  // count and print what the run would do; change nothing
    bool quiet = false;   // print only failures
};

// Bad usage: the text says what is wrong.
struct UsageError {
    std::string message;
};

// The category words and the check box each ticks.
struct CategoryWord {
    const char* word;
    Control box;
};
const std::vector<CategoryWord>& CategoryWords();

// Parses the arguments (argv[0] included). On --help or --version the text to print comes
// back in `info`. Relative paths are made absolute against the current folder.
struct ParseResult {
    std::optional<Options> options;
    std::optional<UsageError> error;
    std::optional<std::string> info;
};
// Each option may be given once. Arguments are taken as bytes: whatever is not UTF-8 comes back
// in the options byte for byte.
ParseResult ParseCommandLine(const std::vector<std::string>& args, bool stdinIsTerminal);

// An argument's bytes as a QString that gives the same bytes back: UTF-8 decoded, and each
// byte that is not UTF-8 as a lone surrogate (U+DC80 + the byte's low bits), which no decoded
// text holds. ArgumentBytes turns it back.
QString ArgumentText(const std::string& bytes);
std::string ArgumentBytes(const QString& text);

}  // namespace kelvane::cli
