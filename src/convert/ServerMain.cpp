// kelvane-convert-server: kelvane-convert's conversion into a PostgreSQL database, which
// kelvane-convert becomes when it is given a server database. Takes kelvane-convert's command
// line, texts and exit statuses, files as targets included.

#include <sqlite3.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "ConvertCommand.h"
#include "ConvertExit.h"
#include "ConvertMessages.h"
#include "ConvertProgress.h"
#include "ConvertToServer.h"
#include "SourceTables.h"
#include "db/DBEngine.h"
#include "db/Error.h"
#include "jet/JetDatabase.h"
#include "jet/ReadError.h"

namespace {

using namespace kelvane;
using convert::Quoted;
using convert::Report;
using convert::Unreadable;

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

// The tables of `source` (an Access file when `jet`, else a Kelvane file) into the server
// database `target`.
int convertToServer(const std::string& source, bool jet, const std::string& target,
                    std::string& password) {
    convert::Progress progress;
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
            // A file, whatever its name reads like: a source is never a server here.
            kelvaneFile =
                db::DBEngine().OpenDatabase(db::DatabaseName::OfFile(source), false, true, connect);
            tables = convert::KelvaneSourceTables(*kelvaneFile);
        }
    } catch (const jet::ReadError& e) {
        return Report(convert::kExitUnreadable, Unreadable(source, e.what()));
    } catch (const db::Error& e) {
        return Report(
            isWrongPassword(source, e) ? convert::kExitPassword : convert::kExitUnreadable,
            e.what());
    }
    std::shared_ptr<db::postgres::PgSession> session;
    try {
        session = db::postgres::PgSession::Open(target, password);
    } catch (const db::Error& e) {
        return Report(e.code() == SQLITE_AUTH ? convert::kExitPassword : convert::kExitUsage,
                      e.what());
    }
    try {
        convert::ConvertToServer(*tables, *session, progress.tableDone());
    } catch (const convert::NotEmptyError& e) {
        return Report(convert::kExitUsage, e.what());
    } catch (const db::Error& e) {
        // Rows that break their own table's key or required columns: an Access file holds
        // them only when it is damaged (a Kelvane file enforces its rules itself).
        if (jet && (e.code() & 0xFF) == SQLITE_CONSTRAINT)
            return Report(convert::kExitUnreadable,
                          Unreadable(source, "its rows break their own table's rules (" +
                                                 std::string(e.what()) + ")"));
        return Report(convert::kExitUsage,
                      std::string(e.what()) + "; nothing was written to " + session->where());
    } catch (const jet::ReadError& e) {
        return Report(convert::kExitUnreadable, Unreadable(source, e.what()));
    } catch (const convert::SourceReadError& e) {
        return Report(convert::kExitUnreadable, Quoted(source) + ": " + e.what());
    } catch (const std::bad_alloc&) {
        return Report(convert::kExitUnreadable,
                      Unreadable(source, "it needs more memory than there is"));
    } catch (const std::exception& e) {
        return Report(convert::kExitUsage,
                      std::string(e.what()) + "; nothing was written to " + session->where());
    }
    progress.wrote(session->where());
    return convert::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = convert::ParseConvertCommand(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    return convert::RunConvertCommand(std::get<convert::ConvertRequest>(parsed), convertToServer);
}
