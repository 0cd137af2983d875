/*
 * Checks a database file in stages, each throwing on failure so that the next can build on it. The
 * first 16 bytes, read without the engine, decide whether the file counts as plain or encrypted.
 * The engine then opens it through an immutable URI, takes the password if needed, reads the
 * schema and runs its integrity check.
 */
#include "VerifyFile.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Connection.h"
#include "db/Error.h"
#include "db/files/RealFile.h"

namespace kelvane::db::detail {

namespace {

std::string named(const std::string& path) { return "'" + path + "'"; }

// `path` as an SQLite URI that asks for the file as it is: read-only and unchangeable, so that
// the engine neither looks for a log beside it nor makes one. Absolute, after an empty
// authority, so that no path can read as a host ("file://host/...").
std::string ImmutableUri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

void VerifyFile(const std::string& path, std::string password) {
    // Holds a reference, so the password is wiped on return and on each throw below.
    struct Wiped {
        std::string& text;
        ~Wiped() { explicit_bzero(text.data(), text.size()); }
    } wipe{password};

    std::string header(16, '\0');
    {
        OpenFile file(path);  // a regular file, opened without waiting
        ssize_t n;
        do {
            n = ::pread(file.fd(), header.data(), header.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw Error(named(path) + " cannot be read (" + strerror(errno) + ")");
        // A short file leaves fewer than 16 bytes, which cannot equal the plain header and so
        // count as encrypted.
        header.resize(static_cast<std::size_t>(n));
    }
    if (header.empty()) throw Error(named(path) + " is empty, not a database", SQLITE_NOTADB);
    // The explicit length keeps the closing NUL; without it the string would stop at 15 characters
    // and match no header.
    const bool encrypted = header != std::string("SQLite format 3\0", 16);
    if (encrypted && password.empty())
        throw Error(
            named(path) + " is encrypted or is not a database (no database password is set)",
            SQLITE_NOTADB);

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(ImmutableUri(path).c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Taken over before rc is checked, since a failed open usually still yields a connection,
    // which holds the message.
    SqliteHandle db(raw);
    if (rc != SQLITE_OK)
        throw Error(named(path) + " cannot be opened (" +
                        (raw ? std::string(sqlite3_errmsg(raw)) : "out of memory") + ")",
                    rc);
    if (encrypted &&
        sqlite3_key(db.get(), password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        throw Error(named(path) + " cannot be opened (" + sqlite3_errmsg(db.get()) + ")");

    std::string first;
    auto keepFirst = [](void* out, int, char** values, char**) {
        if (values[0] && static_cast<std::string*>(out)->empty())
            *static_cast<std::string*>(out) = values[0];
        return 0;
    };
    // Opening reads little or nothing, so this first real read is where a wrong password shows.
    if (sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        const int code = sqlite3_extended_errcode(db.get());
        // The low byte of an extended code is its primary code: 779 & 0xFF is 11.
        if (encrypted && (code & 0xFF) == SQLITE_NOTADB)
            throw Error(named(path) + ": wrong database password, or the file is not a database",
                        code);
        throw Error(
            named(path) + " is not a database or is damaged (" + sqlite3_errmsg(db.get()) + ")",
            code);
    }
    const int checked =
        sqlite3_exec(db.get(), "PRAGMA integrity_check(1)", keepFirst, &first, nullptr);
    if (checked != SQLITE_OK)
        throw Error(named(path) + " is damaged (" + sqlite3_errmsg(db.get()) + ")",
                    sqlite3_extended_errcode(db.get()));
    // A successful call only means the check ran; its verdict is the first row, "ok" or a problem.
    if (first != "ok") throw Error(named(path) + " is damaged (" + first + ")", SQLITE_CORRUPT);
}

}  // namespace kelvane::db::detail
