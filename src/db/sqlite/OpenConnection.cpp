#include "OpenConnection.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "CaseBlindOrder.h"
#include "LeftoverLog.h"
#include "RegisterUcase.h"
#include "db/Error.h"
#include "db/files/RealFile.h"

namespace kelvane::db::detail {

namespace {

constexpr int kBusyTimeoutMs = 2000;

// Overwrites the password when the open is done, whichever way it ends.
struct Wiped {
    std::string& text;
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

std::string named(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void fail(const std::string& text, int code = 0) { throw Error(text, code); }

std::string engineText(sqlite3* db) { return sqlite3_errmsg(db); }

// The first bytes of the file; fewer when the file is shorter. The file is opened without
// waiting and checked to be a regular file before anything is read from it.
std::string readHeader(const std::string& path, FileId& id) {
    OpenFile file(path);
    id = file.id();
    char buf[16];
    ssize_t n;
    do {
        n = ::pread(file.fd(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail(named(path) + " cannot be read (" + strerror(errno) + ")");
    return std::string(buf, static_cast<std::size_t>(n));
}

// The first read of the file, where a wrong key, a non-database and a locked file show.
void testRead(sqlite3* db, const std::string& path, bool keyed) {
    const int rc =
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    const int code = sqlite3_extended_errcode(db);
    const int primary = code & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        fail(named(path) + " is in use by another program (" + engineText(db) + ")", code);
    if (keyed && primary == SQLITE_NOTADB)
        fail(named(path) + ": wrong database password, or the file is not a database", code);
    fail(named(path) + " is not a database or is damaged (" + engineText(db) + ")", code);
}

// Reads every page once, so that a damaged file is refused here, before anything is written
// to it or, by a run, to the other file.
void checkPages(sqlite3* db, const std::string& path) {
    std::string first;
    auto keepFirst = [](void* out, int, char** values, char**) {
        if (values[0]) *static_cast<std::string*>(out) = values[0];
        return 0;
    };
    const int rc = sqlite3_exec(db, "PRAGMA quick_check(1)", keepFirst, &first, nullptr);
    if (rc == SQLITE_OK && first == "ok") return;
    const int code = rc == SQLITE_OK ? SQLITE_CORRUPT : sqlite3_extended_errcode(db);
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED)
        fail(named(path) + " is in use by another program (" + engineText(db) + ")", code);
    fail(named(path) + " is damaged (" + (rc == SQLITE_OK ? first : engineText(db)) + ")", code);
}

void checkWritable(sqlite3* db, const std::string& path) {
    if (access(path.c_str(), W_OK) != 0)
        fail(named(path) + " cannot be written (" + strerror(errno) + ")");
    // The engine writes its journal beside the file.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (access(folder.c_str(), W_OK) != 0)
        fail(named(path) + " cannot be written (its folder: " + strerror(errno) + ")");
    if (sqlite3_db_readonly(db, "main") == 1)
        fail(named(path) + " cannot be written (the engine opened it read-only)");
}

}  // namespace

std::shared_ptr<Connection> OpenConnection(const std::string& path, bool exclusive, bool readOnly,
                                           std::string password,
                                           const std::optional<FileId>& expected) {
    Wiped wipe{password};
    FileId id;
    const std::string header = readHeader(path, id);
    if (expected) RequireSameFile(id, *expected, path);
    if (header.empty()) fail(named(path) + " is empty, not a database");
    static const std::string plainHeader("SQLite format 3\0", 16);
    const bool encrypted = header != plainHeader;
    if (encrypted && password.empty())
        fail(named(path) + " is encrypted or is not a database (no database password is set)");

    if (!readOnly && !OpenInThisProcess(id)) SettleLeftoverLog(path, encrypted, password);

    sqlite3* raw = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) {
        const std::string why = raw ? engineText(raw) : "out of memory";
        if (rc == SQLITE_CANTOPEN && access(path.c_str(), F_OK) != 0)
            fail("Could not find file " + named(path) + ".", rc);
        fail(named(path) + " cannot be opened (" + why + ")", rc);
    }
    // The engine opened the file by its name again: it must have met the file read above.
    RequireSameFile(IdOf(path), id, path);
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // A plain file is never keyed, whatever the password: it opens as it is.
    if (encrypted &&
        sqlite3_key(db.get(), password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
        fail(named(path) + " cannot be opened (" + engineText(db.get()) + ")");
    }
    testRead(db.get(), path, encrypted);
    checkPages(db.get(), path);
    if (!readOnly) checkWritable(db.get(), path);

    if (exclusive && sqlite3_exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr,
                                  nullptr) != SQLITE_OK) {
        fail(named(path) + " cannot be opened exclusively (" + engineText(db.get()) + ")");
    }
    if (exclusive) {
        // Take the lock now, so that an exclusive open fails while others use the file.
        const char* take =
            readOnly ? "SELECT count(*) FROM sqlite_master" : "BEGIN EXCLUSIVE; COMMIT";
        if (sqlite3_exec(db.get(), take, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(named(path) + " is in use by another program (" + engineText(db.get()) + ")",
                 sqlite3_extended_errcode(db.get()));
    }
    RegisterUcase(db.get());
    RegisterCaseBlindCollation(db.get());
    auto conn = std::make_shared<Connection>(path, std::move(db), readOnly, id);
    if (encrypted) conn->keepKey(password);
    return conn;
}

}  // namespace kelvane::db::detail
