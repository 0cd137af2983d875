/*
 * Goes through the preparations of an import and counts its records without changing either
 * database. DryRun takes the locks a run needs, tests names, write access and what the backup
 * needs, opens both databases read-only, and hands the filled KelvaneState to the refusal check
 * and the count. A step that fails throws, and the one handler at the end prints the reason and
 * returns 2. PrintCount runs last, so a refused run prints no table.
 */
#include "DryRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "OptionRefusal.h"
#include "StopOnSignal.h"
#include "TerminalControls.h"
#include "app/BackupName.h"
#include "app/ImportUnderAccountLock.h"
#include "app/JetTarget.h"
#include "app/PasswordSetting.h"
#include "app/PickLists.h"
#include "app/ResolveAndLock.h"
#include "app/RestoreBackup.h"
#include "app/ServerDatabase.h"
#include "import/CountImport.h"
#include "import/ImportRun.h"
#include "import/VisibleText.h"

namespace kelvane::cli {

namespace {

// lstat does not follow links, so a link that points nowhere still counts as a name in use.
bool NameTaken(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The folder of `path`; the current folder for a name without one.
std::string FolderOf(const std::string& path) {
    // /data/a.mdb gives /data. A bare a.mdb, like an empty name, has no parent and gives the
    // current folder, or . when that cannot be determined.
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) return folder.string();
    std::error_code ec;
    const auto current = std::filesystem::current_path(ec);
    return ec ? "." : current.string();
}

// The run writes into both files, the backup beside the target and the audit log beside the
// source. A file that is missing is left to the opening, which says so.
void CheckWritable(const std::string& file, const char* what) {
    if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
        throw std::runtime_error("Cannot write the " + std::string(what) + " " + file);
}

void CheckWritableFolder(const std::string& file, const char* what) {
    // An empty file name means the current folder here, by way of FolderOf. A folder that does not
    // exist fails the test as well.
    const std::string folder = FolderOf(file);
    if (::access(folder.c_str(), W_OK) != 0)
        throw std::runtime_error("Cannot write " + std::string(what) + " in " + folder);
}

// Whether `program` is found where the run would look for it: in the folders of PATH.
bool FoundOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // An unset PATH is treated as one empty entry. An empty entry means the current folder:
    // /usr/bin::/bin is searched as /usr/bin, . and /bin.
    std::string_view folders = path ? path : "";
    while (true) {
        const auto end = folders.find(':');
        const std::string folder(folders.substr(0, end));
        const std::string file = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(file.c_str(), X_OK) == 0) return true;
        // Tested after the lookup, so the last entry, which has no colon behind it, is searched
        // too.
        if (end == std::string_view::npos) return false;
        folders.remove_prefix(end + 1);
    }
}

db::Database OpenReadOnly(db::DBEngine& engine, const db::DatabaseName& name, const char* which,
                          const std::string& password) {
    try {
        return engine.OpenDatabase(name, false, true, ";PWD=" + password);
    } catch (const std::exception& e) {
        std::string text = std::string("Cannot open the ") + which + " database: " + e.what();
        // The name is added only when the engine's message does not hold it already.
        const std::string shown = ShownName(name.path());
        if (text.find(shown) == std::string::npos) text += " (" + shown + ")";
        throw std::runtime_error(text);
    }
}

// The switch has no default label, so a compiler can warn when a new enumerator is left out; the
// empty text is for a value outside the three.
const char* AccountCaseText(TargetAccountCase c) {
    switch (c) {
        case TargetAccountCase::Live:
            return "live, used as it is";
        case TargetAccountCase::Revived:
            return "revived from a deleted row";
        case TargetAccountCase::SetUpNew:
            return "set up new from the source account's row";
    }
    return "";
}

// With --update the two columns are records added and records written over. Without it each record
// is added, and the last column counts those among them whose key the target account has, so the
// two are not to be summed.
void PrintCount(std::FILE* out, const Options& o, const std::string& user,
                const ImportCount& count) {
    std::fprintf(out, "Dry run: nothing is changed (no backup, no audit log).\n");
    // Texts from the command line or the data are shown visibly.
    std::fprintf(out, "Source account: %s\n", VisibleText(o.fromAccount).c_str());
    std::fprintf(out, "Target account: %s (%s)\n", VisibleText(o.toAccount).c_str(),
                 AccountCaseText(count.account));
    std::fprintf(out, "Import user:    %s\n", VisibleText(user).c_str());
    std::fprintf(out, "Mode:           %s\n",
                 o.update ? "update (write over records whose key the target account holds)"
                          : "add every record");
    std::fprintf(out, "\n");
    if (o.update) {
        std::fprintf(out, "%-10s %10s %13s\n", "Table", "Add", "Write over");
        for (const auto& t : count.tables)
            std::fprintf(out, "%-10s %10ld %13ld\n", t.table.c_str(), t.added, t.writtenOver);
        std::fprintf(out, "%-10s %10ld %13ld\n", "Total", count.added(), count.writtenOver());
    } else {
        std::fprintf(out, "%-10s %10s %13s\n", "Table", "Add", "Key in target");
        for (const auto& t : count.tables)
            std::fprintf(out, "%-10s %10ld %13ld\n", t.table.c_str(), t.added, t.keysHeld);
        std::fprintf(out, "%-10s %10ld %13ld\n", "Total", count.added(), count.keysHeld());
        if (const long held = count.keysHeld(); held > 0) {
            const long added = count.added();
            std::string which;
            // With 3 held of 12 added, both numbers are named; with 12 of 12 the sentence starts
            // with "All"; with 1 of 1 it starts with "The record to add".
            if (held == added)
                which = added == 1 ? "The record to add"
                                   : "All " + CountOf(added, "record") + " to add";
            else
                which = GroupedCount(held) + " of the " + CountOf(added, "record") + " to add";
            // The grammar follows held, not added: 1 of 12 takes "has a key".
            const bool one = held == 1;
            std::fprintf(out,
                         "\n%s %s that the target account holds already: %s added a second "
                         "time, or refused by a unique key (--update writes over %s instead).\n",
                         which.c_str(), one ? "has a key" : "have keys",
                         one ? "it would be" : "they would be", one ? "it" : "them");
        }
    }
    std::fprintf(out, "\nThe run could go ahead.\n");
}

}  // namespace

// Returns 0 when the run could go ahead and 2 for a refusal or a failed write. state is local, so
// the locks and databases it holds are given up on return.
int DryRun(const Options& o, std::FILE* out, std::FILE* err) {
    KelvaneState state;
    try {
        CheckServerName(o.source, "source");
        // The target's name is resolved apart from its lock, because the refusal and the choice
        // between file and server need the name first.
        const db::DatabaseName targetName = ResolveName(o.target, "target");
        if (auto refusal = JetTargetRefusal(targetName)) throw std::runtime_error(*refusal);
        const bool serverTarget = targetName.isServer();
        const std::string password = DatabasePassword();
        // A server database is no file to lock or check: its backup is a dump, which only the
        // run makes.
        const std::string& target = targetName.path();
        if (!serverTarget) {
            Lock(state, targetName, "target");
            if (!NextBackupName(target, NameTaken)) {
                throw std::runtime_error("Cannot make a backup copy of " + o.target +
                                         ": every backup name from .000 to .999 is taken.");
            }
        }
        const db::DatabaseName sourceName = ResolveAndLock(state, o.source, "source");
        const bool serverSource = sourceName.isServer();
        const std::string& source = sourceName.path();
        if (!serverTarget) CheckWritableFolder(target, "the backup copy");
        if (serverTarget && !FoundOnPath("pg_dump")) {
            throw std::runtime_error("Cannot back up " + ShownName(o.target) +
                                     ": pg_dump is not installed (it comes with the Debian "
                                     "package postgresql-client-15).");
        }
        if (serverTarget) {
            // As the run does before its dump: a restore under way would refuse it. Held while
            // the counts are made, so that no restore changes the database under them.
            state.engine.emplace();
            state.targetDatabaseLock =
                state.engine->TryLockDatabase(targetName, db::DatabaseUse::Run, ";PWD=" + password);
            if (!state.targetDatabaseLock)
                throw std::runtime_error(RestoreUnderWayMessage(o.target));
        }
        // A server source's log goes into the current folder.
        CheckWritableFolder(serverSource ? std::string() : source, "the audit log Import.Aud");
        if (!serverSource) CheckWritable(source, "source database");
        if (!serverTarget) CheckWritable(target, "target database");
        // A server target has its engine already. Making a new one here would destroy the engine
        // through which targetDatabaseLock was taken.
        if (!state.engine) state.engine.emplace();
        state.dbSource = OpenReadOnly(*state.engine, sourceName, "source", password);
        state.dbTarget = OpenReadOnly(*state.engine, targetName, "target", password);
        state.gDBOpen = true;

        // The choices as the run takes them: the import user given, else the first of the
        // target's list; refused for the same reasons.
        TerminalControls choice(true, stdin, err);
        // GetTargetUser goes first, so that a --user given is set after the default and replaces
        // it.
        GetTargetUser(state, choice);
        choice.setText(Control::cmboAccountSource, o.fromAccount);
        choice.setText(Control::cmboAccountTarget, o.toAccount);
        if (o.user) choice.setText(Control::cmboImportUser, *o.user);
        if (const auto refusal = RunRefusal(state, choice))
            throw std::runtime_error(OptionRefusal(*refusal, o));
        // Only asked for: the lock goes again at once.
        if (!TryLockAccount(state, o.toAccount))
            throw std::runtime_error(AccountInUseMessage(o.toAccount, o.target));
        // Read back from the control, because without --user the name comes from the target's
        // list.
        const std::string user = choice.text(Control::cmboImportUser);

        ImportChoices choices{o.fromAccount, o.toAccount, o.update, o.categories};
        const ImportCount count = CountImport(state, choices);
        PrintCount(out, o, user, count);
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\nThe run could not go ahead.\n", VisibleLines(e.what()).c_str());
        return 2;
    }
    // Output is buffered, so a write that failed, for instance on a full disk, may show only here.
    return std::fflush(out) == 0 ? 0 : 2;
}

}  // namespace kelvane::cli
