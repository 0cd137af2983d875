#pragma once

#include <sys/types.h>
#include <filesystem>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "cli/RunProcess.h"
#include "import/ImportRun.h"
#include "import/KelvaneState.h"
#include "support/ScriptedControls.h"
#include "support/TestFiles.h"

namespace kelvane::test {

// The time every audit line of these runs carries.
inline const std::string kStamp = "03/03/2025 14:05:09";
inline const std::string kToday = "03032025";

// A clock that stands still at 3 March 2025, 14:05:09, with day/month/year dates.
class StillClock : public Clock {
public:
    DateTime now() const override { return {2025, 3, 3, 14, 5, 9}; }
    std::string shortDate(const DateTime&) const override { return "03/03/2025"; }
    std::string longTime(const DateTime&) const override { return "14:05:09"; }
};

// An operator at a screenless window: chooses the two files through the "Find DB File"
// buttons (backup, open, pick lists, as in the window), picks the accounts and runs the
// import. The password setting is `password`, from the environment, and the user's
// configuration folder is `configDir`. The databases are closed when the session ends.
class Session {
public:
    explicit Session(const std::filesystem::path& configDir, const std::string& password = "");
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The source, then the target file; true when both databases opened.
    bool choose(const std::string& source, const std::string& target);
    void accounts(const std::string& from, const std::string& to, const std::string& user);
    // Ticks `boxes` (and "Check For Updates" when `update`) and clicks "Go Ahead and Import".
    RunOutcome run(std::initializer_list<Control> boxes, bool update = false);
    // Closes both databases, as closing the window does.
    void close();
    // The text of the last message box shown; empty when none was.
    std::string lastMessage() const;

    ScriptedControls window;
    KelvaneState state;
};

// The texts of the audit log's lines; each line must end in kStamp and two CR LF pairs, and
// anything else is returned as a last entry "<not a line: ...>".
std::vector<std::string> AuditTexts(const std::string& path);

// The audit texts of a run that set up the account and copied these keys of one table.
std::vector<std::string> CopiedLog(const std::string& table, const std::vector<std::string>& keys);

// The engine's integrity check of a file: "ok" for a sound one.
std::string IntegrityCheck(const std::string& path, const std::string& key = "");

// A cManufac record: Account, opstatus " ", the old stamps, key, name and country.
std::string ManufacturerSql(const std::string& account, const std::string& key,
                            const std::string& name = "Makers", const std::string& country = "UK");

// A live ccaccnts row with all nine columns.
std::string AccountSql(const std::string& account, const std::string& name = "Acme Ltd");

// A user whose permissions the files' modes bind, and the program that starts another one as
// that user (empty: run it as this process's user).
struct User {
    uid_t uid;
    gid_t gid;
    std::string setpriv;
};

// This process's own user when permissions bind it; otherwise (root) the user "nobody", run
// through setpriv. Empty with the reason in `why` when neither can be had.
std::optional<User> UnprivilegedUser(std::string& why);

// kelvane-import run to its end as `as` (none: this process's user).
ProcessResult RunImportAs(const std::optional<User>& as, const std::vector<std::string>& args,
                          const ProcessOptions& options);

}  // namespace kelvane::test
