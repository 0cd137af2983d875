#include "LockWait.h"

#include <atomic>
#include <cstdlib>

#include "PgError.h"

namespace kelvane::db::postgres {

namespace {

std::atomic<long long> gLockTimeoutMs{10000};

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// One name at `at`: quoted or bare; `at` is left after it.
std::string NameAt(std::string_view sql, std::size_t& at) {
    std::string name;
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

// The byte offset of character `position` (from 1) of UTF-8 text.
std::size_t ByteOfCharacter(std::string_view text, long position) {
    std::size_t at = 0;
    for (long seen = 1; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == position) return at;
    }
    return text.size();
}

}  // namespace

std::chrono::milliseconds LockTimeout() { return std::chrono::milliseconds(gLockTimeoutMs.load()); }

void SetLockTimeout(std::chrono::milliseconds timeout) {
    gLockTimeoutMs = std::max<long long>(timeout.count(), 1);
}

std::string LockTimeoutSetting() { return std::to_string(LockTimeout().count()) + "ms"; }

Error InUseError(const std::string& subject, const std::string& table) {
    return Error(subject + " is in use by another program (a session holds a lock on " +
                     (table.empty() ? std::string("a table") : table) + ")",
                 CodeOf(Fault::Busy));
}

std::string TableNamedAt(std::string_view sql, std::size_t at) {
    std::string name = NameAt(sql, at);
    // schema.table: the table.
    while (at < sql.size() && sql[at] == '.') {
        ++at;
        std::string next = NameAt(sql, at);
        if (next.empty()) break;
        name = std::move(next);
    }
    return name;
}

std::optional<std::string> LockTimeoutTable(const PGresult* result, const std::string* sql) {
    if (!result) return std::nullopt;
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (!state || std::string_view(state) != "55P03" || !primary ||
        std::string_view(primary).find("lock timeout") == std::string_view::npos)
        return std::nullopt;
    if (const char* context = PQresultErrorField(result, PG_DIAG_CONTEXT)) {
        const std::string_view text(context);
        const std::size_t at = text.find("relation \"");
        if (at != std::string_view::npos) {
            std::size_t from = at + 9;
            return NameAt(text, from);
        }
    }
    const char* position = PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION);
    if (sql && position) {
        const long p = std::strtol(position, nullptr, 10);
        if (p > 0) return TableNamedAt(*sql, ByteOfCharacter(*sql, p));
    }
    return std::string();
}

}  // namespace kelvane::db::postgres
