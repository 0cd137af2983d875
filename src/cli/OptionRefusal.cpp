/*
 * Words a refusal by its reason, naming the option to change and passing names from the options
 * through VisibleText.
 */
#include "OptionRefusal.h"

#include "StopOnSignal.h"
#include "app/ServerDatabase.h"
#include "import/VisibleText.h"

namespace kelvane::cli {

std::string OptionRefusal(const Refusal& refusal, const Options& o) {
    switch (refusal.reason) {
        case Refusal::Reason::NoSourceAccount:
            return "--from is empty: give the account to import from";
        case Refusal::Reason::SourceNotLive:
            return "--from " + VisibleText(o.fromAccount) + " is not a live account of " +
                   VisibleText(ShownName(o.source)) + " (kelvane-import --list " +
                   VisibleText(ShellWord(ShownName(o.source))) + " lists its accounts)";
        case Refusal::Reason::NoTargetAccount:
            return "--to is empty or \"!!New Account!!\": give the new account's name";
        case Refusal::Reason::NoUser:
            // A set o.user means the option was given, so its value is at fault; unset, the
            // database offered no user to fall back on.
            if (o.user) return "--user is empty: give the user to import as";
            return "the target database has no live user to import as: give one with --user";
        // No option answers these two, so they leave the switch and keep the refusal's own
        // message.
        case Refusal::Reason::NotOpen:
        case Refusal::Reason::SourceLookupFailed:
            break;
    }
    return refusal.message;
}

}  // namespace kelvane::cli
