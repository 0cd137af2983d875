// kelvane-convert: writes a Kelvane database file holding every table of an Access file, or
// moves every table of an Access or Kelvane file into an empty database on a PostgreSQL server.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <fstream>

#include "BoundedRun.h"
#include "ConvertExit.h"
#include "ConvertJet.h"
#include "ConvertToServer.h"
#include "SourceTables.h"
#include "app/PasswordSetting.h"
#include "db/DBEngine.h"
#include "db/Error.h"
#include "db/postgres/ServerName.h"
#include "jet/JetDatabase.h"
#include "jet/JetHeader.h"
#include "jet/ReadError.h"

namespace {

using namespace kelvane;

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

int report(int status, const std::string& text) {
    std::cerr << "kelvane-convert: " << text << std::endl;
    return status;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string unreadable(const std::string& path, const std::string& why) {
    return quoted(path) + " could not be read as an Access database: " + why;
}

// Overwrites a text that holds the password when it goes, whichever way.
struct Wiped {
    std::string& text;
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

// Tells a Kelvane file's reading fault of a wrong password from the others: an encrypted file
// that does not open as a database with the password.
bool isWrongPassword(const std::string& path, const db::Error& e) {
    if ((e.code() & 0xFF) != SQLITE_NOTADB) return false;
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    return std::string(head, static_cast<std::size_t>(in.gcount())) !=
           std::string("SQLite format 3\0", 16);
}

// Prints a progress line per table when the output is a terminal, and the closing line.
class Progress {
public:
    Progress() : terminal_(::isatty(STDOUT_FILENO)) {}
    convert::TableDone tableDone() {
        return [this](const std::string& table, std::size_t position, std::size_t count,
                      std::uint64_t rows) {
            total_ += rows;
            tables_ = count;
            if (terminal_)
                std::cout << "Table " << position << " of " << count << ": " << table << ", "
                          << rows << (rows == 1 ? " row" : " rows") << std::endl;
        };
    }
    void wrote(const std::string& where) const {
        if (terminal_)
            std::cout << "Wrote " << tables_ << (tables_ == 1 ? " table, " : " tables, ") << total_
                      << (total_ == 1 ? " row" : " rows") << " to " << where << "." << std::endl;
    }

private:
    bool terminal_;
    std::uint64_t total_ = 0;
    std::size_t tables_ = 0;
};

// The tables of `source` (an Access file when `jet`, else a Kelvane file) into the server
// database `target`.
int convertToServer(const std::string& source, bool jet, const std::string& target,
                    std::string& password) {
    Progress progress;
    std::unique_ptr<jet::JetDatabase> jetFile;
    std::optional<db::Database> kelvaneFile;
    std::unique_ptr<convert::SourceTables> tables;
    try {
        if (jet) {
            jetFile = std::make_unique<jet::JetDatabase>(source);
            tables = convert::JetSourceTables(*jetFile);
        } else {
            std::string connect = ";PWD=" + password;
            const Wiped wipe{connect};
            kelvaneFile = db::DBEngine().OpenDatabase(source, false, true, connect);
            tables = convert::KelvaneSourceTables(*kelvaneFile);
        }
    } catch (const jet::ReadError& e) {
        return report(convert::kExitUnreadable, unreadable(source, e.what()));
    } catch (const db::Error& e) {
        return report(
            isWrongPassword(source, e) ? convert::kExitPassword : convert::kExitUnreadable,
            e.what());
    }
    std::shared_ptr<db::postgres::PgSession> session;
    try {
        session = db::postgres::PgSession::Open(target, password);
    } catch (const db::Error& e) {
        return report(e.code() == SQLITE_AUTH ? convert::kExitPassword : convert::kExitUsage,
                      e.what());
    }
    try {
        convert::ConvertToServer(*tables, *session, progress.tableDone());
    } catch (const convert::NotEmptyError& e) {
        return report(convert::kExitUsage, e.what());
    } catch (const db::Error& e) {
        // Rows that break their own table's key or required columns: an Access file holds
        // them only when it is damaged (a Kelvane file enforces its rules itself).
        if (jet && (e.code() & 0xFF) == SQLITE_CONSTRAINT)
            return report(convert::kExitUnreadable,
                          unreadable(source, "its rows break their own table's rules (" +
                                                 std::string(e.what()) + ")"));
        return report(convert::kExitUsage,
                      std::string(e.what()) + "; nothing was written to " + session->where());
    } catch (const jet::ReadError& e) {
        return report(convert::kExitUnreadable, unreadable(source, e.what()));
    } catch (const convert::SourceReadError& e) {
        return report(convert::kExitUnreadable, quoted(source) + ": " + e.what());
    } catch (const std::bad_alloc&) {
        return report(convert::kExitUnreadable,
                      unreadable(source, "it needs more memory than there is"));
    } catch (const std::exception& e) {
        return report(convert::kExitUsage,
                      std::string(e.what()) + "; nothing was written to " + session->where());
    }
    progress.wrote(session->where());
    return convert::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    bool passwordFromStdin = false;
    // A usage error is one line and where to look; the help is asked for.
    auto usageError = [](const std::string& what) {
        std::cerr << "kelvane-convert: " << what << "\nTry 'kelvane-convert --help'." << std::endl;
        return convert::kExitUsage;
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << std::flush;
            return std::cout ? convert::kExitDone : convert::kExitUsage;
        } else if (arg == "--version" || arg == "-v") {
            std::cout << "kelvane-convert " KELVANE_VERSION << std::endl;
            return std::cout ? convert::kExitDone : convert::kExitUsage;
        } else if (arg == "--password-from-stdin") {
            passwordFromStdin = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (files.size() != 2) {
        return usageError(files.size() < 2 ? "two files are needed: the file to convert and "
                                             "the new file (or server database)"
                                           : "only two files are taken: the file to convert "
                                             "and the new file (or server database)");
    }
    const std::string& source = files[0];
    const std::string& target = files[1];
    const bool toServer = db::postgres::IsServerName(target);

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
    std::optional<jet::JetHeader> header;
    try {
        header = jet::ReadJetHeader(source);
    } catch (const std::exception&) {
    }
    // Not an Access file: for a server, a Kelvane file is the other kind of source.
    if (!header && toServer) {
        const int status = convertToServer(source, false, target, password);
        explicit_bzero(password.data(), password.size());
        return status;
    }
    if (!header)
        return report(convert::kExitUnreadable,
                      unreadable(source, "it does not start like an Access database"));
    if (jet::IsOfficeEncrypted(*header))
        return report(convert::kExitEncrypted,
                      quoted(source) +
                          " is encrypted with Office encryption, which Kelvane cannot read; "
                          "decrypt it in Access first");
    if (!jet::PasswordOpens(*header, password))
        return report(convert::kExitPassword,
                      quoted(source) + ": wrong database password, or the file is not a database");
    // A damaged Access file is read under the limits Kelvane gives the converter it runs.
    const convert::BoundedRun bounded(source, static_cast<std::uintmax_t>(st.st_size));
    if (toServer) {
        const int status = convertToServer(source, true, target, password);
        explicit_bzero(password.data(), password.size());
        return status;
    }
    if (::lstat(target.c_str(), &st) == 0)
        return report(convert::kExitUsage,
                      quoted(target) + " exists already; Kelvane writes only a new file");

    Progress progress;
    try {
        jet::JetDatabase db(source);
        convert::ConvertJet(db, target, password, progress.tableDone());
    } catch (const jet::ReadError& e) {
        return report(convert::kExitUnreadable, unreadable(source, e.what()));
    } catch (const std::bad_alloc&) {
        return report(convert::kExitUnreadable,
                      unreadable(source, "it needs more memory than there is"));
    } catch (const std::exception& e) {
        return report(convert::kExitUsage, e.what());
    }
    explicit_bzero(password.data(), password.size());
    progress.wrote(quoted(target));
    return 0;
}
