#include "PasswordSetting.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "db/ChildEnvironment.h"

namespace kelvane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The password as written after "Password=": in double quotes everything between them (a
// doubled quote stands for one), otherwise the rest of the line exactly. An unquoted value
// that begins or ends with a space is refused rather than guessed at: an editor may have added
// the space, or the operator may mean it. The messages never hold the value.
std::string PasswordValue(std::string_view raw, const std::string& where) {
    const std::string_view lead = Trimmed(raw);
    if (!lead.empty() && lead.front() == '"') {
        std::string value;
        std::size_t i = 1;
        for (;; ++i) {
            if (i >= lead.size())
                throw SettingError("The database password in " + where +
                                   " has no closing double quote");
            if (lead[i] != '"') {
                value += lead[i];
                continue;
            }
            if (i + 1 < lead.size() && lead[i + 1] == '"') {
                value += '"';
                ++i;
                continue;
            }
            break;
        }
        if (!Trimmed(lead.substr(i + 1)).empty()) {
            throw SettingError("The database password in " + where +
                               " has text after its closing double quote; write a double quote "
                               "inside the password as two (\"\")");
        }
        return value;
    }
    if (!raw.empty() && (IsBlank(raw.front()) || IsBlank(raw.back()))) {
        throw SettingError("The database password in " + where +
                           " begins or ends with a space or a tab: write it in double quotes, as "
                           "Password=\"...\" (then the spaces are part of it)");
    }
    return std::string(raw);
}

// Database/Password of the settings file `text`, read line by line; nothing when the file
// does not set it. Throws SettingError for a line that is no setting, a section header, a
// comment or blank, and for a password set twice.
std::optional<std::string> ReadPassword(const std::string& text, const std::string& file) {
    std::optional<std::string> password;
    std::string section;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = "line " + std::to_string(number) + " of " + file;
        const std::string_view content = Trimmed(line);
        if (content.empty() || content.front() == ';' || content.front() == '#') continue;
        if (content.front() == '[') {
            if (content.back() != ']')
                throw SettingError("The settings file " + file + " cannot be read: " + where +
                                   " opens a section without closing it with ]");
            section = std::string(Trimmed(content.substr(1, content.size() - 2)));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            throw SettingError("The settings file " + file + " cannot be read: " + where +
                               " is not a setting (Name=value), a [Section] or a comment");
        }
        const std::string_view key = Trimmed(std::string_view(line).substr(0, equals));
        if (!SameWord(section, "Database") || !SameWord(key, "Password")) continue;
        if (password) {
            throw SettingError("The database password is set twice in " + file + " (again on " +
                               where + "); keep one");
        }
        password = PasswordValue(std::string_view(line).substr(equals + 1), where);
    }
    return password;
}

}  // namespace

// The user's configuration folder as the XDG base directories define it. Worked out here
// rather than through Qt, so that the command-line programs that read the password do not
// load Qt for one folder name.
std::string PasswordSettingsFile() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/kelvane.conf";
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        home = user->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? std::string() : home) + "/.config/kelvane.conf";
}

std::string DatabasePassword() {
    if (const char* env = std::getenv(std::string(db::kPasswordVariable).c_str())) return env;

    const std::string file = PasswordSettingsFile();
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        throw SettingError("The settings file " + file +
                           " cannot be read: " + std::generic_category().message(errno));
    }
    if (!S_ISREG(st.st_mode)) throw SettingError("The settings file " + file + " is not a file");
    // It holds the database password, so like a password file it must be the owner's alone.
    if ((st.st_mode & 077) != 0) {
        throw SettingError("The settings file " + file +
                           " may be read by other users than its owner; it holds the database "
                           "password, so it is not used. Make it private with: chmod 600 " +
                           file);
    }

    // Read by hand rather than by an INI library, which would cut the value at ';', drop '\'
    // and trim spaces: the password is taken exactly as written, or refused.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad()) {
        throw SettingError("The settings file " + file +
                           " cannot be read: " + std::generic_category().message(errno));
    }
    return ReadPassword(text.str(), file).value_or(std::string());
}

}  // namespace kelvane
