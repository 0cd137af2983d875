/*
 * Keeps the process-wide limit on waiting for a lock and turns a server's lock-timeout failure
 * into the name of the table concerned. LockTimeoutTable first makes sure the failure is of that
 * kind, then tries the server's context, the error's position in the statement, and last a plain
 * scan of the statement for its first table. The small readers at the top work on byte offsets
 * that they move forward, so one can carry on where another stopped.
 */
#include "LockWait.h"

#include <atomic>
#include <cstdlib>

#include "PgError.h"

namespace kelvane::db::postgres {

namespace {

// Atomic, so that one thread may set the limit while others read it.
std::atomic<long long> gLockTimeoutMs{10000};

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// One name at `at`: quoted or bare; `at` is left after it.
std::string NameAt(std::string_view sql, std::size_t& at) {
    std::string name;
    // Inside quotes a doubled quote gives one character and a single quote ends the name. Text
    // that is neither quoted nor a word gives an empty name and leaves `at` where it was.
    if (at < sql.size() && sql[at] == '"') {
        for (++at; at < sql.size(); ++at) {
            if (sql[at] == '"') {
                if (at + 1 < sql.size() && sql[at + 1] == '"') {
                    name += '"';
                    ++at;
                    continue;
                }
                ++at;
                break;
            }
            name += sql[at];
        }
        return name;
    }
    while (at < sql.size() && IsWordChar(sql[at])) name += sql[at++];
    return name;
}

// A table's name at `at`, after any schema before a full stop; `at` is left after it.
std::string TableNameFrom(std::string_view sql, std::size_t& at) {
    std::string name = NameAt(sql, at);
    // Each full stop replaces the name read so far, so public."Order" gives Order; a full stop
    // with no name after it keeps the earlier part.
    while (at < sql.size() && sql[at] == '.') {
        ++at;
        std::string next = NameAt(sql, at);
        if (next.empty()) break;
        name = std::move(next);
    }
    return name;
}

// The byte offset of character `position` (from 1) of UTF-8 text.
std::size_t ByteOfCharacter(std::string_view text, long position) {
    std::size_t at = 0;
    for (long seen = 1; at < text.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. In "éa" character 2
        // is at byte 2, because é takes bytes 0 and 1; a position past the end gives the text's
        // length.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == position) return at;
    }
    return text.size();
}

// `word` must be in capitals, as only the statement's letters are raised. The word has to stand
// alone: no name character before it and white space after it, so "FROM" is not found in
// "valid_from".
bool IsKeywordAt(std::string_view sql, std::size_t at, std::string_view word) {
    if (at + word.size() >= sql.size() || (at > 0 && IsWordChar(sql[at - 1]))) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = sql[at + k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[k]) return false;
    }
    const char after = sql[at + word.size()];
    return after == ' ' || after == '\n' || after == '\t';
}

// The first table a statement names (after FROM, INTO, UPDATE, JOIN or TABLE, outside
// literals): a prepared statement that waits for a table's lock when it runs, not when it is
// parsed, gets no position in its error.
std::string FirstTableOf(std::string_view sql) {
    for (std::size_t at = 0; at < sql.size(); ++at) {
        if (sql[at] == '\'' || sql[at] == '"') {
            const char quote = sql[at];
            // A doubled quote inside a literal reads as the end of one literal and the start of
            // the next, which skips the same bytes.
            for (++at; at < sql.size() && sql[at] != quote; ++at) {
            }
            continue;
        }
        for (std::string_view word : {"FROM", "INTO", "UPDATE", "JOIN", "TABLE"}) {
            if (!IsKeywordAt(sql, at, word)) continue;
            std::size_t from = at + word.size();
            while (from < sql.size() &&
                   (sql[from] == ' ' || sql[from] == '\n' || sql[from] == '\t'))
                ++from;
            std::string name = TableNameFrom(sql, from);
            // "FROM (SELECT ..." gives an empty name here, so the scan goes on and can find the
            // table inside the subquery.
            if (!name.empty() && (from >= sql.size() || sql[from] != '(')) return name;
        }
    }
    return {};
}

}  // namespace

std::chrono::milliseconds LockTimeout() { return std::chrono::milliseconds(gLockTimeoutMs.load()); }

void SetLockTimeout(std::chrono::milliseconds timeout) {
    // At least 1 ms, because PostgreSQL takes a lock_timeout of 0 as no limit at all.
    gLockTimeoutMs = std::max<long long>(timeout.count(), 1);
}

std::string LockTimeoutSetting() { return std::to_string(LockTimeout().count()) + "ms"; }

Error InUseError(const std::string& subject, const std::string& table) {
    return Error(subject + " is in use by another program (a session holds a lock on " +
                     (table.empty() ? std::string("a table") : table) + ")",
                 CodeOf(Fault::Busy));
}

std::string TableNamedAt(std::string_view sql, std::size_t at) { return TableNameFrom(sql, at); }

std::optional<std::string> LockTimeoutTable(const PGresult* result, const std::string* sql) {
    if (!result) return std::nullopt;
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    // PostgreSQL also uses this state for a lock refused under NOWAIT, so the message must speak
    // of a lock timeout too.
    if (!state || std::string_view(state) != "55P03" || !primary ||
        std::string_view(primary).find("lock timeout") == std::string_view::npos)
        return std::nullopt;
    if (const char* context = PQresultErrorField(result, PG_DIAG_CONTEXT)) {
        const std::string_view text(context);
        const std::size_t at = text.find("relation \"");
        if (at != std::string_view::npos) {
            // Nine bytes on, past the word and the space, is the opening quote, which NameAt needs
            // to read the name as a quoted one.
            std::size_t from = at + 9;
            return NameAt(text, from);
        }
    }
    // An empty string still reports a lock timeout, only with the table unknown; nullopt would
    // mean another kind of failure.
    if (!sql) return std::string();
    const char* position = PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION);
    // The server counts characters from 1, not bytes, so 0 can stand for no position.
    const long p = position ? std::strtol(position, nullptr, 10) : 0;
    if (p > 0) return TableNamedAt(*sql, ByteOfCharacter(*sql, p));
    return FirstTableOf(*sql);
}

}  // namespace kelvane::db::postgres
