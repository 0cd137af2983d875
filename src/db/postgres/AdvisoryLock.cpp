#include "AdvisoryLock.h"

#include "db/Ucase.h"

namespace kelvane::db::postgres {

std::int64_t AdvisoryKey(std::string_view database, std::string_view account) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](std::string_view text) {
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        h = (h ^ 0xFFu) * 1099511628211ull;  // a separator no UTF-8 text holds
    };
    mix("kelvane-import");
    mix(database);
    mix(detail::UpperCase(account));
    return static_cast<std::int64_t>(h);
}

std::optional<AdvisoryLock> AdvisoryLock::TryTake(std::shared_ptr<PgSession> session,
                                                  std::string_view account) {
    const std::int64_t key = AdvisoryKey(session->database(), account);
    const PgResult r = session->run("SELECT pg_try_advisory_lock($1::bigint)", {Value(key)});
    if (r.value(0, 0).integer() == 0) return std::nullopt;
    return AdvisoryLock(std::move(session), key);
}

AdvisoryLock AdvisoryLock::Take(std::shared_ptr<PgSession> session, std::string_view account) {
    const std::string where = session->where();
    if (auto lock = TryTake(std::move(session), account)) return std::move(*lock);
    throw Error("Another run is importing into account '" + std::string(account) + "' of " + where +
                    ". Wait until it has finished, then start this run again.",
                CodeOf(Fault::Busy));
}

AdvisoryLock::AdvisoryLock(AdvisoryLock&& other) noexcept
    : session_(std::move(other.session_)), key_(other.key_) {}

AdvisoryLock::~AdvisoryLock() {
    if (!session_ || !session_->isOpen()) return;
    try {
        session_->run("SELECT pg_advisory_unlock($1::bigint)", {Value(key_)});
    } catch (const Error&) {
        // A lost connection has released the lock on the server already.
    }
}

}  // namespace kelvane::db::postgres
