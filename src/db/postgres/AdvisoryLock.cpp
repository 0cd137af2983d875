/*
 * Maps a database name, with or without an account, to a 64-bit key and holds a PostgreSQL
 * session-level advisory lock on it for the life of a C++ object. The take functions ask the
 * server without waiting and build the object only on success; its destructor unlocks on the same
 * session. The object shares ownership of that session and remembers the lock's mode, because a
 * shared lock needs its own unlock function.
 */
#include "AdvisoryLock.h"

#include <initializer_list>

#include "db/Ucase.h"

namespace kelvane::db::postgres {

namespace {

// FNV-1a over the texts, each followed by a byte that no UTF-8 text holds.
std::int64_t HashOf(std::initializer_list<std::string_view> texts) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::string_view text : texts) {
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        // Without this separator ("ab", "c") and ("a", "bc") would feed the same bytes and share a
        // key.
        h = (h ^ 0xFFu) * 1099511628211ull;
    }
    // PostgreSQL's bigint is signed, so hashes with the top bit set become negative keys with the
    // same bits.
    return static_cast<std::int64_t>(h);
}

}  // namespace

std::int64_t AdvisoryKey(std::string_view database, std::string_view account) {
    const std::string upper = detail::UpperCase(account);
    return HashOf({"kelvane-import", database, upper});
}

std::int64_t DatabaseKey(std::string_view database) {
    return HashOf({"kelvane-database", database});
}

std::optional<AdvisoryLock> AdvisoryLock::TryTake(std::shared_ptr<PgSession> session,
                                                  std::string_view account) {
    const std::int64_t key = AdvisoryKey(session->database(), account);
    const PgResult r = session->run("SELECT pg_try_advisory_lock($1::bigint)", {Value(key)});
    if (r.value(0, 0).integer() == 0) return std::nullopt;
    return AdvisoryLock(std::move(session), key);
}

AdvisoryLock AdvisoryLock::Take(std::shared_ptr<PgSession> session, std::string_view account) {
    // Read before TryTake moves the session away, since the error text below needs it.
    const std::string where = session->where();
    if (auto lock = TryTake(std::move(session), account)) return std::move(*lock);
    throw Error("Another run is importing into account '" + std::string(account) + "' of " + where +
                    ". Wait until it has finished, then start this run again.",
                CodeOf(Fault::Busy));
}

std::optional<AdvisoryLock> AdvisoryLock::TryTakeDatabase(std::shared_ptr<PgSession> session,
                                                          DatabaseUse use) {
    const std::int64_t key = DatabaseKey(session->database());
    // A use other than Run asks for the exclusive lock, which is refused while even one other
    // session holds the shared form.
    const bool shared = use == DatabaseUse::Run;
    const PgResult r = session->run(shared ? "SELECT pg_try_advisory_lock_shared($1::bigint)"
                                           : "SELECT pg_try_advisory_lock($1::bigint)",
                                    {Value(key)});
    if (r.value(0, 0).integer() == 0) return std::nullopt;
    return AdvisoryLock(std::move(session), key, shared);
}

AdvisoryLock::AdvisoryLock(AdvisoryLock&& other) noexcept
    : session_(std::move(other.session_)), key_(other.key_), shared_(other.shared_) {}

AdvisoryLock::~AdvisoryLock() {
    // A moved-from object has an empty session_, so the lock is given back once, by the object
    // that received it.
    if (!session_ || !session_->isOpen()) return;
    try {
        session_->run(shared_ ? "SELECT pg_advisory_unlock_shared($1::bigint)"
                              : "SELECT pg_advisory_unlock($1::bigint)",
                      {Value(key_)});
    } catch (const Error&) {
        // A lost connection has released the lock on the server already.
    }
}

}  // namespace kelvane::db::postgres
