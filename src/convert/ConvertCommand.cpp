/*
 * Turns the command line into a request and carries it out, giving an exit status at every step
 * that can fail. Parsing yields either a finished status or a ConvertRequest, which
 * RunConvertCommand takes through password, source and target checks before any table is copied.
 * The checks run in a fixed order, since the first that fails decides the status. An Access source
 * is then read under a BoundedRun, by ConvertJet for a new file or by the caller's
 * ServerConversion for a server database.
 */
#include "ConvertCommand.h"

#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>

#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include "BoundedRun.h"
#include "ConvertExit.h"
#include "ConvertJet.h"
#include "ConvertMessages.h"
#include "ConvertProgress.h"
#include "app/PasswordSetting.h"
#include "db/DatabaseName.h"
#include "jet/JetDatabase.h"
#include "jet/JetHeader.h"
#include "jet/ReadError.h"

namespace kelvane::convert {

namespace {

// The statuses listed at the end repeat the constants of ConvertExit.h in words, so a change there
// has to be made here too.
constexpr const char* kUsage =
    "Usage: kelvane-convert ACCESS-FILE NEW-FILE\n"
    "       kelvane-convert ACCESS-OR-KELVANE-FILE SERVER-DATABASE\n"
    "\n"
    "Writes NEW-FILE, a Kelvane database file holding every table of the Access\n"
    "(Jet) file ACCESS-FILE (.mdb or .accdb): the same tables and columns, keys,\n"
    "indexes and rows. NEW-FILE must not exist. With a database password set\n"
    "(KELVANE_DB_PASSWORD, or Password in the [Database] section of kelvane.conf)\n"
    "the Access file opens only with that password, and NEW-FILE is encrypted with\n"
    "it. The Access file is only read.\n"
    "\n"
    "Given a PostgreSQL database instead (postgresql://[user@]host[:port]/dbname,\n"
    "postgres://..., or host=/socket/dir dbname=...), writes every table of an\n"
    "Access file or of a Kelvane database file into it, with the columns, keys,\n"
    "indexes, allow-zero-length rules and rows, in one transaction: the database\n"
    "must hold no tables, and a failure leaves it as it was. The database password\n"
    "is then also the server login password; without one libpq's own sources serve\n"
    "(PGPASSWORD, ~/.pgpass). An encrypted Kelvane file opens with the database\n"
    "password.\n"
    "\n"
    "Options:\n"
    "  --password-from-stdin  read the password from standard input, not the setting\n"
    "  -h, --help             show this text\n"
    "  -v, --version          show the version\n"
    "  --                     end of the options: every argument after it is a file\n"
    "\n"
    "Exit status: 0 written, 1 the source file cannot be read, 2 bad usage or the\n"
    "new file or the server database cannot be written, 3 wrong database password,\n"
    "4 the file is encrypted with Office encryption.\n";

// Overwrites the password when it goes, whichever way.
struct Wiped {
    // A reference, not a copy: the string must outlive this object, and the bytes overwritten are
    // those it holds at the end.
    std::string& text;
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

}  // namespace

// Options and files may come in any order. Arguments are taken from left to right and the first
// that settles the outcome ends the parse, so "--help" after three file names still prints the
// help, while an unknown option before it is a usage error.
std::variant<int, ConvertRequest> ParseConvertCommand(int argc, char** argv) {
    std::vector<std::string> files;
    ConvertRequest request;
    // A usage error is one line and where to look; the help is asked for.
    auto usageError = [](const std::string& what) {
        std::cerr << "kelvane-convert: " << what << "\nTry 'kelvane-convert --help'." << std::endl;
        return kExitUsage;
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names. After "--" everything does: "--
        // -a.mdb b.db" gives the files "-a.mdb" and "b.db".
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << std::flush;
            // The flush above brings out a failed write, such as to a full disk, which then ends
            // with kExitUsage instead of success.
            return std::cout ? kExitDone : kExitUsage;
        } else if (arg == "--version" || arg == "-v") {
            std::cout << "kelvane-convert " KELVANE_VERSION << std::endl;
            return std::cout ? kExitDone : kExitUsage;
        } else if (arg == "--password-from-stdin") {
            request.passwordFromStdin = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    // Counted only after the loop, so that help, version and unknown options are answered first.
    if (files.size() != 2) {
        return usageError(files.size() < 2 ? "two files are needed: the file to convert and "
                                             "the new file (or server database)"
                                           : "only two files are taken: the file to convert "
                                             "and the new file (or server database)");
    }
    request.source = files[0];
    request.target = files[1];
    return request;
}

int RunConvertCommand(const ConvertRequest& request, ServerConversion toServer) {
    // The program's one thread that uses the engine (the watch of BoundedRun never does): the
    // engine's mutexes and its memory statistics would only cost time on every row. Set
    // before the engine's first use, which is later than this.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    const std::string& source = request.source;
    const std::string& target = request.target;
    // The new file does not exist yet: the name is judged as it is written.
    const bool server = db::DatabaseName::NamesServer(target);
    // A null toServer means that the caller has no server conversion; refusing here keeps the
    // calls below from going through a null pointer.
    if (server && !toServer)
        return Report(kExitUsage, "this program converts into Kelvane files only");

    std::string password;
    // Declared after the password, so it is destroyed first and wipes the string while that still
    // exists, on every return below.
    const Wiped wipe{password};
    try {
        if (request.passwordFromStdin) {
            // Takes every byte up to the end of input, so a trailing newline becomes part of the
            // password. This wait comes before BoundedRun and does not use up its time.
            password.assign(std::istreambuf_iterator<char>(std::cin), {});
        } else {
            password = DatabasePassword();
        }
    } catch (const std::exception& e) {
        return Report(kExitUsage, e.what());
    }

    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted; a directory or a pipe
    // gets the same answer as a missing file.
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Report(kExitUnreadable, Unreadable(source, "there is no such file"));
    std::optional<jet::JetHeader> header;
    try {
        // A throw leaves the header empty, and the lines below decide what that means for the
        // target given.
        header = jet::ReadJetHeader(source);
    } catch (const std::exception&) {
    }
    // Not an Access file: for a server, a Kelvane file is the other kind of source.
    if (!header && server) return toServer(source, false, target, password);
    if (!header)
        return Report(kExitUnreadable,
                      Unreadable(source, "it does not start like an Access database"));
    // Tested before the password, so such a file gives status 4 whatever password is set, not 3.
    if (jet::IsOfficeEncrypted(*header))
        return Report(kExitEncrypted,
                      Quoted(source) +
                          " is encrypted with Office encryption, which Kelvane cannot read; "
                          "decrypt it in Access first");
    if (!jet::PasswordOpens(*header, password))
        return Report(kExitPassword,
                      Quoted(source) + ": wrong database password, or the file is not a database");
    // A damaged Access file is read under the limits Kelvane gives the converter it runs.
    const BoundedRun bounded(source, static_cast<std::uintmax_t>(st.st_size));
    // The limits stay in force during this call, as `bounded` lives until the function returns. A
    // Kelvane source was handed over earlier and runs without them.
    if (server) return toServer(source, true, target, password);
    // lstat does not follow links, so even a link that points nowhere counts as an existing
    // target.
    if (::lstat(target.c_str(), &st) == 0)
        return Report(kExitUsage,
                      Quoted(target) + " exists already; Kelvane writes only a new file");

    Progress progress;
    try {
        // The handlers are tried in order, so the general one stays last. ConvertJet also throws
        // ReadError for rows that break their table's own rules, which makes that status 1, a
        // fault of the source, rather than 2.
        jet::JetDatabase db(source);
        ConvertJet(db, target, password, progress.tableDone());
    } catch (const jet::ReadError& e) {
        return Report(kExitUnreadable, Unreadable(source, e.what()));
    } catch (const std::bad_alloc&) {
        return Report(kExitUnreadable, Unreadable(source, "it needs more memory than there is"));
    } catch (const std::exception& e) {
        return Report(kExitUsage, e.what());
    }
    // Reached only once ConvertJet has returned, when the file is complete and has its final name.
    progress.wrote(Quoted(target));
    return kExitDone;
}

}  // namespace kelvane::convert
