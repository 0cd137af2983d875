// kelvane-check: checks an Access (Jet 3, Jet 4) file or a Kelvane database file and says in
// plain words what is wrong with it.

#include <string.h>
#include <sys/stat.h>

#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "CheckJetFile.h"
#include "CheckKelvaneFile.h"
#include "CheckReport.h"
#include "app/PasswordSetting.h"
#include "db/DatabaseName.h"
#include "db/Error.h"
#include "import/VisibleText.h"
#include "jet/JetHeader.h"

namespace {

using namespace kelvane;

constexpr int kExitClean = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUnreadable = 2;

constexpr const char* kUsage =
    "Usage: kelvane-check [--password-from-stdin] FILE\n"
    "\n"
    "Checks FILE, an Access (Jet) database of Access 97 or Access 2000-2003 (.mdb), or a\n"
    "Kelvane database file, and says in plain words what is wrong with it. For an Access file:\n"
    "per table the rows its definition records against the rows found; pages owned twice, or\n"
    "owned and free; data pages whose free space or row offsets are wrong; and for every index\n"
    "one entry per row, in order, each entry's key equal to the key of its row, every entry\n"
    "reachable from the index's root page, no two equal keys in a unique index and no null in\n"
    "one that allows none. For a Kelvane file: the database engine's integrity check, and the\n"
    "rows and indexes per table.\n"
    "The file is only read. With a database password set (KELVANE_DB_PASSWORD, or Password in\n"
    "the [Database] section of kelvane.conf) a file with a password opens only with it.\n"
    "\n"
    "Options:\n"
    "  --password-from-stdin  read the password from standard input instead of the setting\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 no damage found, 1 damage found, 2 the file cannot be read (or bad usage).\n";

// Hands the status back, so a caller can print the reason and return in one statement.
int report(int status, const std::string& text) {
    std::cerr << "kelvane-check: " << text << std::endl;
    return status;
}

std::string quoted(const std::string& path) { return "'" + VisibleText(path) + "'"; }

// Picks the check by the file's kind and turns its outcome into an exit status. The report is
// printed after the try block, so a check that throws leaves standard output empty.
int checkFile(const std::string& path, const std::string& password) {
    // stat follows symbolic links: a link to a regular file is accepted, while a folder or a
    // device is turned away before it is opened.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return report(kExitUnreadable, quoted(path) + " cannot be read: there is no such file");
    // The file's kind, read once. One that cannot even be opened is left to the Kelvane
    // check, which says why it cannot be read.
    std::optional<db::DatabaseName> name;
    try {
        name = db::DatabaseName::OfFile(path);
    } catch (const db::Error&) {
    }
    check::CheckReport result;
    try {
        if (name && name->isAccess()) {
            // CheckJetFile is given no password, so encryption and password are settled from the
            // header before it runs.
            const jet::JetHeader header = jet::ReadJetHeader(path);
            if (jet::IsOfficeEncrypted(header))
                return report(kExitUnreadable,
                              quoted(path) +
                                  " is encrypted with Office encryption, which Kelvane "
                                  "cannot read; decrypt it in Access first");
            if (!jet::PasswordOpens(header, password))
                return report(kExitUnreadable, quoted(path) + ": wrong database password");
            result = check::CheckJetFile(path);
        } else {
            result = check::CheckKelvaneFile(path, password);
        }
    } catch (const check::UnreadableFile& e) {
        // UnreadableFile and bad_alloc have to be caught before std::exception, from which both
        // derive. An UnreadableFile message is printed as it is; the last handler puts the file
        // name in front.
        return report(kExitUnreadable, e.what());
    } catch (const std::bad_alloc&) {
        return report(kExitUnreadable,
                      quoted(path) + " cannot be checked: it needs more memory than there is");
    } catch (const std::exception& e) {
        return report(kExitUnreadable, quoted(path) + " cannot be read: " + e.what());
    }
    result.print(std::cout);
    std::cout.flush();
    // Only faults count as damage: a report with notes alone ends with status 0.
    return result.damaged() ? kExitDamaged : kExitClean;
}

}  // namespace

// Settles the options and the one file name first, so bad usage ends before a password is read.
int main(int argc, char** argv) {
    std::optional<std::string> file;
    bool passwordFromStdin = false;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsDone && (arg == "--help" || arg == "-h")) {
            std::cout << kUsage << std::flush;
            // The stream was flushed just before, so a failed write, for instance to a full disk,
            // shows here as status 2.
            return std::cout ? kExitClean : kExitUnreadable;
        }
        if (!optionsDone && (arg == "--version" || arg == "-v")) {
            std::cout << "kelvane-check " KELVANE_VERSION << std::endl;
            return std::cout ? kExitClean : kExitUnreadable;
        }
        if (!optionsDone && arg == "--password-from-stdin") {
            passwordFromStdin = true;
        } else if (!optionsDone && arg == "--") {
            // Later arguments are file names even with a leading dash: -- -old.mdb checks the file
            // -old.mdb.
            optionsDone = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            // A lone - has size 1, is no option here and goes on as a file name.
            return report(kExitUnreadable, "unknown option " + VisibleText(arg) + "\n" + kUsage);
        } else if (file) {
            return report(kExitUnreadable, std::string("one file is checked at a time\n") + kUsage);
        } else {
            file = arg;
        }
    }
    if (!file) return report(kExitUnreadable, std::string("no file given\n") + kUsage);

    std::string password;
    try {
        // Standard input is taken up to its end, byte for byte, a final newline included; the
        // setting is then not consulted.
        if (passwordFromStdin)
            password.assign(std::istreambuf_iterator<char>(std::cin), {});
        else
            password = DatabasePassword();
    } catch (const std::exception& e) {
        return report(kExitUnreadable, e.what());
    }
    // The status is kept in a variable so that the password can be wiped before returning.
    // explicit_bzero is used because a compiler may drop a plain memset on a buffer that is not
    // read again.
    const int status = checkFile(*file, password);
    explicit_bzero(password.data(), password.size());
    return status;
}
