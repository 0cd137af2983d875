// kelvane-import: the import window's run from the command line.
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "CommandLine.h"
#include "DryRun.h"
#include "OptionRefusal.h"
#include "StopOnSignal.h"
#include "TerminalControls.h"
#include "app/FindFileButtons.h"
#include "app/FormEvents.h"
#include "app/ImportUnderAccountLock.h"
#include "app/PasswordSetting.h"
#include "app/PickLists.h"
#include "app/RestoreBackup.h"
#include "app/ServerDatabase.h"
#include "db/DBEngine.h"
#include "import/ImportRun.h"
#include "import/VisibleText.h"

namespace {

using namespace kelvane;

enum ExitStatus { Completed = 0, Cancelled = 1, BadUsage = 2, Declined = 3 };

int listFile(const std::string& path) {
    cli::TerminalControls controls(true, stdin, stderr);
    KelvaneState state;
    try {
        const std::string connect = ";PWD=" + DatabasePassword();
        state.engine.emplace();
        // Opened read-only, twice, as the window's source and target: nothing is changed.
        const db::DatabaseName name = db::DatabaseName::Parse(path);
        state.dbSource = state.engine->OpenDatabase(name, false, true, connect);
        state.dbTarget = state.engine->OpenDatabase(name, false, true, connect);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", VisibleLines(e.what()).c_str());
        return BadUsage;
    }
    state.gDBOpen = true;
    GetSourceAccounts(state, controls);
    GetTargetUser(state, controls);
    Form_Unload(state);
    if (controls.failureShown()) return BadUsage;
    // One value a line: a value holding a line break or an escape sequence shows it visibly.
    std::printf("Accounts\n");
    for (const auto& a : controls.items(Control::cmboAccountSource))
        std::printf("%s\n", VisibleText(a).c_str());
    std::printf("Users\n");
    for (const auto& u : controls.items(Control::cmboImportUser))
        std::printf("%s\n", VisibleText(u).c_str());
    return std::fflush(stdout) == 0 ? Completed : Cancelled;
}

// `into` empty: a file's backup, put back in the place of the file its name gives.
int restoreBackup(const std::string& backup, const std::string& into, bool force) {
    try {
        // The file a backup goes back into need not exist: the name is judged as it is.
        const Restored done = db::DatabaseName::NamesServer(into)
                                  ? RestoreServerBackup(backup, into, force)
                                  : RestoreBackup(backup, into, force);
        if (!done.keptAs.empty())
            std::printf("Kept %s as it was in %s\n", done.file.c_str(), done.keptAs.c_str());
        if (!done.removedLog.empty())
            std::printf("Removed the logs left beside it: %s\n", done.removedLog.c_str());
        std::printf("Restored %s from %s\n", done.file.c_str(), backup.c_str());
    } catch (const RestoreError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return Cancelled;
    }
    return std::fflush(stdout) == 0 ? Completed : Cancelled;
}

FileChoice choice(const std::string& path) {
    return {path, std::filesystem::path(path).filename().string()};
}

// The command that puts the target back as the backup holds it.
std::string UndoCommand(const std::string& backup, const db::DatabaseName& target) {
    std::string command = "kelvane-import --restore " + cli::ShellWord(backup);
    if (target.isServer()) command += " --target " + cli::ShellWord(ShownName(target.given()));
    return VisibleText(command);
}

// Where the run's audit log is, as an absolute path.
std::string AuditLogPath(const KelvaneState& state) {
    std::error_code ec;
    const auto path = std::filesystem::absolute(state.impFilePath + "Import.Aud", ec);
    return ec ? state.impFilePath + "Import.Aud" : path.string();
}

int importAccount(const cli::Options& o) {
    cli::TerminalControls controls(o.yes, stdin, stderr);
    if (o.quiet) controls.setQuiet();
    // From the start, so that a stop during the backup is told too.
    cli::StopOnSignal stop(STDERR_FILENO, controls.drawsBars());
    controls.stopOnSignal(&stop);
    KelvaneState state;
    Form_Load(state, controls);

    controls.fileChoices = {choice(o.source), choice(o.target)};
    cmdFindSourceDBFile_Click(state, controls, controls);
    cmdFindTargetFile_Click(state, controls, controls);
    if (!state.targetBackup.empty() && state.targetName)
        stop.backupMade(VisibleText(state.targetBackup),
                        UndoCommand(state.targetBackup, *state.targetName));
    // A file the pick lists could not be read from is no file a run can use; it has been
    // told once.
    if (!state.gDBOpen || controls.failureShown()) return BadUsage;

    controls.setText(Control::cmboAccountSource, o.fromAccount);
    controls.setText(Control::cmboAccountTarget, o.toAccount);
    if (o.user) controls.setText(Control::cmboImportUser, *o.user);
    controls.tick(Control::chkTargetUpdate, o.update);
    for (Control box : o.categories) controls.tick(box, true);
    // Refused in the command line's words before the run would refuse in the window's.
    if (const auto refusal = RunRefusal(state, controls)) {
        controls.messageBox(cli::OptionRefusal(*refusal, o), MessageButtons::Ok,
                            MessageIcon::Critical, "Nothing was changed.");
        Form_Unload(state);
        return BadUsage;
    }

    const RunOutcome outcome = ImportUnderAccountLock(state, controls);
    const std::string auditLog = AuditLogPath(state);
    Form_Unload(state);
    controls.printSummary();
    if (const int sig = stop.pending()) {
        std::fputs(stop.stoppedText(sig).c_str(), stderr);
        std::fflush(stderr);
        return 128 + sig;
    }
    if (!o.quiet) {
        if (!state.targetBackup.empty())
            std::fprintf(stderr, "Backup of the target: %s\n",
                         VisibleText(state.targetBackup).c_str());
        const bool logged =
            outcome == RunOutcome::Completed || outcome == RunOutcome::CancelledByFailure;
        std::error_code ec;
        if (logged && std::filesystem::exists(auditLog, ec))
            std::fprintf(stderr, "Audit log: %s\n", VisibleText(auditLog).c_str());
        std::fflush(stderr);
    }
    switch (outcome) {
        case RunOutcome::Completed:
            return Completed;
        case RunOutcome::DeclinedByOperator:
            return Declined;
        case RunOutcome::CancelledByFailure:
            return Cancelled;
        case RunOutcome::Refused:
            return BadUsage;
    }
    return Cancelled;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kelvane-import");

    std::vector<std::string> args(argv, argv + argc);
    const auto parsed = cli::ParseCommandLine(args, isatty(STDIN_FILENO) == 1);
    if (parsed.info) {
        // A help that did not reach its reader (a full disk, a closed pipe) is a failure.
        if (std::fputs(parsed.info->c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "kelvane-import: cannot write the help: %s\n",
                         std::strerror(errno));
            return Cancelled;
        }
        return Completed;
    }
    if (parsed.error) {
        std::fprintf(stderr, "kelvane-import: %s\nTry 'kelvane-import --help'.\n",
                     VisibleText(parsed.error->message).c_str());
        return BadUsage;
    }
    const cli::Options& o = *parsed.options;
    switch (o.mode) {
        case cli::Options::Mode::List:
            return listFile(o.listFile);
        case cli::Options::Mode::Restore:
            return restoreBackup(o.backup, o.restoreTarget, o.force);
        case cli::Options::Mode::Import:
            break;
    }
    return o.dryRun ? cli::DryRun(o, stdout, stderr) : importAccount(o);
}
