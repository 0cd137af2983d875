#include "ImportUnderAccountLock.h"

#include <exception>

#include "ServerDatabase.h"
#include "import/VisibleText.h"

namespace kelvane {

std::string AccountInUseMessage(const std::string& account, const std::string& database) {
    return "Another Kelvane run is importing into account " + VisibleText(account) + " of " +
           ShownName(database) + "; try again when it has finished.";
}

std::optional<db::NameLock> TryLockAccount(KelvaneState& state, const std::string& account) {
    // The database layer compares lock names without regard to letter case, as accounts are.
    return TargetDatabase(state).TryLockName(account);
}

RunOutcome ImportUnderAccountLock(KelvaneState& state, WindowControls& controls) {
    // Choices that cannot make a run are refused by the run itself; there is no account to lock.
    if (RunRefusal(state, controls)) return cmdImport_Click(state, controls);
    const std::string account = controls.text(Control::cmboAccountTarget);
    std::optional<db::NameLock> lock;
    try {
        lock = TryLockAccount(state, account);
    } catch (const std::exception& e) {
        controls.messageBox(std::string("Cannot make sure that no other run imports into this "
                                        "account: ") +
                                e.what(),
                            MessageButtons::Ok, MessageIcon::Critical, "Nothing was changed.");
        return RunOutcome::Refused;
    }
    if (!lock) {
        controls.messageBox(AccountInUseMessage(account, TargetDatabase(state).Name()),
                            MessageButtons::Ok, MessageIcon::Critical, "Nothing was changed.");
        return RunOutcome::Refused;
    }
    return cmdImport_Click(state, controls);
}

}  // namespace kelvane
