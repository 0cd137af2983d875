/*
 * Turns what libpq reports after a failure into a thrown Error whose code is an SQLite result
 * code. A failed statement is sorted by its SQLSTATE through FaultOfSqlState and CodeOf; a failed
 * connection attempt has no SQLSTATE, so it is sorted by the words of its message. In both
 * throwing functions the order of the tests matters, since the first match decides the error.
 */
#include "PgError.h"

#include "LockWait.h"
#include "PgTableDefs.h"

namespace kelvane::db::postgres {

namespace {

// libpq's message on one line, without its trailing line break and its tab-indented hints
// folded into the sentence.
std::string oneLine(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\n' || *p == '\t') {
            // A run of breaks and tabs becomes one space and leading ones vanish: "a\n\tb\n" gives
            // "a b " here, and the loop below trims it to "a b".
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += *p;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

Fault FaultOfSqlState(std::string_view s) {
    if (s.size() != 5) return Fault::Other;
    // The first two characters are the class: 23505, a unique violation, gives 23 and so
    // Constraint.
    const std::string_view cls = s.substr(0, 2);
    if (cls == "08") return Fault::Connection;
    if (cls == "28") return Fault::Authentication;
    if (cls == "23") return Fault::Constraint;
    if (cls == "42") return Fault::SyntaxOrName;
    // 55P03 is matched whole, so the other codes of class 55 end as Other.
    if (cls == "40" || s == "55P03") return Fault::Busy;
    if (cls == "22") return Fault::Data;
    // 57P01..57P03: the server shut down or is starting, the connection is gone with it.
    if (s == "57P01" || s == "57P02" || s == "57P03") return Fault::Connection;
    return Fault::Other;
}

int CodeOf(Fault fault) noexcept {
    switch (fault) {
        case Fault::Connection:
            return 14;  // SQLITE_CANTOPEN
        case Fault::Authentication:
            return 23;  // SQLITE_AUTH
        case Fault::Constraint:
            return 19;  // SQLITE_CONSTRAINT
        case Fault::Busy:
            return 5;  // SQLITE_BUSY
        case Fault::Data:
            return 20;  // SQLITE_MISMATCH
        case Fault::SyntaxOrName:
        case Fault::Other:
            return 1;  // SQLITE_ERROR
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so a
    // compiler can warn when a new one is left out.
    return 1;
}

// Compares the number alone, so an Error with code 14 counts whatever raised it.
bool IsConnectionFault(const Error& e) noexcept { return e.code() == CodeOf(Fault::Connection); }

void ThrowStatementError(PGconn* conn, const PGresult* result, const std::string& where,
                         const std::string* sql) {
    // Tested first, because a lost connection may leave no result to ask for a SQLSTATE; the
    // reason is then read from the connection.
    if (!result || PQstatus(conn) != CONNECTION_OK) {
        throw Error(
            "The connection to " + where + " was lost (" + oneLine(PQerrorMessage(conn)) + ")",
            CodeOf(Fault::Connection));
    }
    // Must come before the sorting by SQLSTATE: a lock timeout is 55P03 and would otherwise leave
    // as a plain Busy error that names no table.
    if (const auto table = LockTimeoutTable(result, sql)) throw InUseError(where, *table);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const Fault fault = FaultOfSqlState(state ? state : "");
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    std::string text = primary ? primary : oneLine(PQresultErrorMessage(result));
    // The server can announce its shutdown (57P01) while libpq still shows the connection as good;
    // the caller gets the same wording and code as for a lost one.
    if (fault == Fault::Connection) {
        throw Error("The connection to " + where + " was lost (" + text + ")", CodeOf(fault));
    }
    if (fault == Fault::Data) {
        // "invalid input syntax for type integer: \"abc\"": the part after the colon is the
        // value, which must not reach a message.
        const std::size_t colon = text.find(": ");
        if (colon != std::string::npos) text.resize(colon);
    }
    // 23514 is a check violation. The text is replaced only when ZeroLengthColumnOf finds a column
    // in the constraint's name; for other checks the server's message stays, and the code is 19
    // either way.
    if (state && std::string_view(state) == "23514") {
        const char* constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
        const char* table = PQresultErrorField(result, PG_DIAG_TABLE_NAME);
        if (constraint && table) {
            if (const auto column = ZeroLengthColumnOf(constraint)) {
                text = "Field '" + std::string(table) + "." + *column +
                       "' cannot be a zero-length string.";
            }
        }
    }
    throw Error(text, CodeOf(fault));
}

void ThrowConnectError(PGconn* conn, const std::string& where, const std::string& user) {
    // libpq gives a null connection only when it cannot allocate one. Otherwise the connection
    // must not be finished yet, as its message is read here.
    const std::string why = conn ? oneLine(PQerrorMessage(conn)) : "out of memory";
    const std::string head = "Cannot open " + where + ": ";
    const Fault auth = Fault::Authentication;
    // Asked of libpq before the message is searched: "no password supplied" matches none of the
    // texts below and would be reported as an unreachable server.
    if (conn && PQconnectionNeedsPassword(conn)) {
        throw Error(head + "the server asks for the password of user '" + user +
                        "' and none is set (the database password setting, PGPASSWORD or "
                        "~/.pgpass)",
                    CodeOf(auth));
    }
    // The server's FATAL for 28P01; libpq gives no SQLSTATE for a failed connection.
    if (contains(why, "password authentication failed") || contains(why, "SCRAM authentication") ||
        contains(why, "password is missing")) {
        throw Error(head + "wrong database password for user '" + user + "'", CodeOf(auth));
    }
    // Has to follow the wrong-password test, because "password authentication failed" also
    // contains "authentication failed". Other methods, such as a failed peer login, are caught
    // here.
    if (contains(why, "pg_hba.conf") || contains(why, "authentication failed") ||
        contains(why, "not permitted to log in")) {
        throw Error(head + "the server refused the login of user '" + user + "' (" + why + ")",
                    CodeOf(auth));
    }
    if (contains(why, "does not exist")) {
        throw Error(head + "no such database or user on the server (" + why + ")",
                    CodeOf(Fault::Connection));
    }
    throw Error(head + "the server cannot be reached (" + why + ")", CodeOf(Fault::Connection));
}

}  // namespace kelvane::db::postgres
