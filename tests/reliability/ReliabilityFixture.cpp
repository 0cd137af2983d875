/*
 * Drives the import through the same click handlers the window uses and supplies what the
 * reliability tests compare it with. A Session points the environment at a test's own
 * configuration folder, then choose(), accounts() and run() are called in that order, sharing
 * `state` and the scripted `window`. The SQL builders fill the databases beforehand; AuditTexts,
 * CopiedLog and IntegrityCheck judge the log and the file afterwards. UnprivilegedUser and
 * RunImportAs instead start the import program as a separate process, under a user whom file
 * permissions bind.
 */
#include "ReliabilityFixture.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/FindFileButtons.h"
#include "app/FormEvents.h"

namespace kelvane::test {

namespace fs = std::filesystem;

namespace {

// The full name of a program found on PATH; empty when there is none.
std::string OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    // Clamping `end` to the string's size lets the last folder be handled like the others. With
    // "/usr/bin::/bin" the pieces are 0 to 8, an empty one at 9, which is skipped, and 10 to 14;
    // `start` then becomes 15, past the size of 14, and the loop ends.
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

FileChoice ChoiceOf(const std::string& path) { return {path, fs::path(path).filename().string()}; }

}  // namespace

Session::Session(const fs::path& configDir, const std::string& password) {
    // Environment variables belong to the whole process, so sessions have to follow one another: a
    // second one alive at the same time would replace the folder and password of the first, and
    // whichever ended first would unset them for both.
    fs::create_directories(configDir);
    ::setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    ::setenv("KELVANE_DB_PASSWORD", password.c_str(), 1);
    state.clock = std::make_shared<StillClock>();
}

// Tests that call close() themselves arrive here with the databases already closed, so closing
// twice has to stay harmless.
Session::~Session() {
    close();
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("KELVANE_DB_PASSWORD");
}

bool Session::choose(const std::string& source, const std::string& target) {
    // The choices stand in the order of the two clicks below, source first. Assigning the whole
    // list also drops choices left from an earlier call.
    window.fileChoices = {ChoiceOf(source), ChoiceOf(target)};
    cmdFindSourceDBFile_Click(state, window, window);
    cmdFindTargetFile_Click(state, window, window);
    return state.gDBOpen;
}

void Session::accounts(const std::string& from, const std::string& to, const std::string& user) {
    window.setText(Control::cmboAccountSource, from);
    window.setText(Control::cmboAccountTarget, to);
    window.setText(Control::cmboImportUser, user);
}

RunOutcome Session::run(std::initializer_list<Control> boxes, bool update) {
    // Boxes are only ticked here, so a second run on the same session keeps those of the first.
    // The update box is set either way and does not carry over.
    for (Control box : boxes) window.tick(box);
    window.tick(Control::chkTargetUpdate, update);
    return cmdImport_Click(state, window);
}

void Session::close() {
    Form_Unload(state);
    state.gDBOpen = false;
}

std::string Session::lastMessage() const {
    return window.messages.empty() ? std::string() : window.messages.back().text;
}

std::vector<std::string> AuditTexts(const std::string& path) {
    const std::string log = ReadFileBytes(path);
    const std::string end = kStamp + "\r\n\r\n";
    std::vector<std::string> texts;
    size_t at = 0;
    // Each text runs up to the next stamp with its two CR LF pairs, 19 + 4 = 23 characters. For a
    // log of just "Import Completed" the end is found at 16 and `at` moves to 39, the log's size,
    // so nothing is left over.
    for (size_t next; (next = log.find(end, at)) != std::string::npos; at = next + end.size())
        texts.push_back(log.substr(at, next - at));
    // A remainder becomes an entry of its own, so a truncated or malformed line makes the
    // comparison fail and shows its text.
    if (at != log.size()) texts.push_back("<not a line: " + log.substr(at) + ">");
    return texts;
}

std::vector<std::string> CopiedLog(const std::string& table, const std::vector<std::string>& keys) {
    std::vector<std::string> texts = {"Audit File Opened", "NewAccount Function entered",
                                      "Account Updated", "NewAccount Function Exit",
                                      "MasterFileRecord Function entered for Table " + table};
    // One line per key, in the order given, which must be the order of copying. The spelling
    // "Transfered" is compared letter for letter with the log.
    for (const auto& k : keys) texts.push_back(table + ": " + k + " Transfered");
    texts.push_back("MasterFileRecord Function Complete and Exit");
    texts.push_back("Import Completed");
    return texts;
}

std::string IntegrityCheck(const std::string& path, const std::string& key) {
    const auto rows = QueryRows(path, "PRAGMA integrity_check", key);
    std::string out;
    // SQLite answers with a single row "ok" or with a row for each problem; joining them puts
    // every problem into the failure message.
    for (const auto& row : rows) out += (out.empty() ? "" : "\n") + row.at(0).toText();
    return out;
}

std::string ManufacturerSql(const std::string& account, const std::string& key,
                            const std::string& name, const std::string& country) {
    // No columns are named, so the seven values must match the table's columns in number and
    // order. A test that adds columns to cManufac has to write its own INSERT.
    return "INSERT INTO cManufac VALUES (" + SqlLiteral(account) +
           ", ' ', '01011999', 'olduser', " + SqlLiteral(key) + ", " + SqlLiteral(name) + ", " +
           SqlLiteral(country) + ");\n";
}

std::string AccountSql(const std::string& account, const std::string& name) {
    return "INSERT INTO ccaccnts VALUES (" + SqlLiteral(account) +
           ", ' ', '01012001', '02022002', " + "'someone', " + SqlLiteral(name) +
           ", '1 High St', '0123', 40);\n";
}

std::optional<User> UnprivilegedUser(std::string& why) {
    // An empty `setpriv` tells RunImportAs to start the program directly. Root needs the detour
    // below because file modes do not hold it back.
    if (::geteuid() != 0) return User{::geteuid(), ::getegid(), ""};
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        why = "running as root and there is no user 'nobody' to run as";
        return std::nullopt;
    }
    const std::string setpriv = OnPath("setpriv");
    if (setpriv.empty()) {
        why = "running as root and setpriv (util-linux) is not on PATH";
        return std::nullopt;
    }
    return User{nobody->pw_uid, nobody->pw_gid, setpriv};
}

ProcessResult RunImportAs(const std::optional<User>& as, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    if (!as || as->setpriv.empty()) return RunProcess(KELVANE_IMPORT_EXE, args, options);
    // --clear-groups drops root's supplementary groups, which could otherwise still grant access,
    // and "--" ends setpriv's own options so that the import's arguments are passed on untouched.
    std::vector<std::string> all = {"--reuid=" + std::to_string(as->uid),
                                    "--regid=" + std::to_string(as->gid), "--clear-groups", "--",
                                    KELVANE_IMPORT_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(as->setpriv, all, options);
}

}  // namespace kelvane::test
