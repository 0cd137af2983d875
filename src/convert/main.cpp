// kelvane-convert: writes a Kelvane database file holding every table of an Access file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ConvertExit.h"
#include "ConvertJet.h"
#include "app/PasswordSetting.h"
#include "db/Error.h"
#include "jet/JetDatabase.h"
#include "jet/JetHeader.h"
#include "jet/ReadError.h"

namespace {

using namespace kelvane;

constexpr const char* kUsage =
    "Usage: kelvane-convert ACCESS-FILE NEW-FILE\n"
    "\n"
    "Writes NEW-FILE, a Kelvane database file holding every table of the Access (Jet) file\n"
    "ACCESS-FILE (.mdb or .accdb): the same tables and columns, keys, indexes and rows.\n"
    "NEW-FILE must not exist. With a database password set (KELVANE_DB_PASSWORD, or Password\n"
    "in the [Database] section of kelvane.conf) the Access file opens only with that password,\n"
    "and NEW-FILE is encrypted with it. The Access file is only read.\n"
    "\n"
    "Options:\n"
    "  --password-from-stdin  read the password from standard input instead of the setting\n"
    "  --help                 show this text\n"
    "\n"
    "Exit status: 0 written, 1 the Access file cannot be read, 2 bad usage or NEW-FILE cannot\n"
    "be written, 3 wrong database password, 4 the file is encrypted with Office encryption.\n";

int report(int status, const std::string& text) {
    std::cerr << "kelvane-convert: " << text << std::endl;
    return status;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string unreadable(const std::string& path, const std::string& why) {
    return quoted(path) + " could not be read as an Access database: " + why;
}

}  // namespace

int main(int argc, char** argv) {
    // libmdb looks for a file it cannot find along MDBPATH, and loops for ever on an empty
    // entry there; it is given only absolute paths of existing files, and no MDBPATH.
    ::unsetenv("MDBPATH");

    std::vector<std::string> files;
    bool passwordFromStdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--password-from-stdin") {
            passwordFromStdin = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            return report(convert::kExitUsage, "unknown option " + arg + "\n" + kUsage);
        } else if (arg != "--") {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return report(convert::kExitUsage, std::string("two files are needed\n") + kUsage);
    const std::string& source = files[0];
    const std::string& target = files[1];

    std::string password;
    try {
        if (passwordFromStdin) {
            password.assign(std::istreambuf_iterator<char>(std::cin), {});
        } else {
            password = DatabasePassword();
        }
    } catch (const std::exception& e) {
        return report(convert::kExitUsage, e.what());
    }

    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return report(convert::kExitUnreadable, unreadable(source, "there is no such file"));
    jet::JetHeader header;
    try {
        header = jet::ReadJetHeader(source);
    } catch (const std::exception&) {
        return report(convert::kExitUnreadable,
                      unreadable(source, "it does not start like an Access database"));
    }
    if (jet::IsOfficeEncrypted(header))
        return report(convert::kExitEncrypted,
                      quoted(source) +
                          " is encrypted with Office encryption, which Kelvane cannot read; "
                          "decrypt it in Access first");
    if (!jet::PasswordOpens(header, password))
        return report(convert::kExitPassword,
                      quoted(source) + ": wrong database password, or the file is not a database");
    if (::lstat(target.c_str(), &st) == 0)
        return report(convert::kExitUsage,
                      quoted(target) + " exists already; Kelvane writes only a new file");

    const bool terminal = ::isatty(STDOUT_FILENO);
    std::uint64_t total = 0;
    std::size_t tables = 0;
    try {
        jet::JetDatabase db(source);
        convert::ConvertJet(db, target, password,
                            [&](const std::string& table, std::size_t position, std::size_t count,
                                std::uint64_t rows) {
                                total += rows;
                                tables = count;
                                if (terminal)
                                    std::cout << "Table " << position << " of " << count << ": "
                                              << table << ", " << rows << " rows" << std::endl;
                            });
    } catch (const jet::ReadError& e) {
        return report(convert::kExitUnreadable, unreadable(source, e.what()));
    } catch (const std::bad_alloc&) {
        return report(convert::kExitUnreadable,
                      unreadable(source, "it needs more memory than there is"));
    } catch (const std::exception& e) {
        return report(convert::kExitUsage, e.what());
    }
    explicit_bzero(password.data(), password.size());
    if (terminal)
        std::cout << "Wrote " << tables << (tables == 1 ? " table, " : " tables, ") << total
                  << (total == 1 ? " row" : " rows") << " to " << quoted(target) << "."
                  << std::endl;
    return 0;
}
