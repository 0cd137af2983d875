#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PgSession.h"

namespace kelvane::db::postgres {

// The advisory-lock key of (database, account): a 64-bit FNV-1a hash of both, the account
// upper-cased first since accounts compare without regard to letter case. The same on every
// machine and in every version, so that runs of different desks meet on the same key.
std::int64_t AdvisoryKey(std::string_view database, std::string_view account);

// A session-level advisory lock on (the session's database, account), held from Take until
// the object goes (or the session ends, when the server drops it itself). A run into one
// account holds it, so that a second run into the same account is refused while runs into
// other accounts go on side by side.
class AdvisoryLock {
public:
    // The lock, or nullopt when another session holds it. Does not wait.
    static std::optional<AdvisoryLock> TryTake(std::shared_ptr<PgSession> session,
                                               std::string_view account);
    // The lock, or Error "Another run is importing into account ..." naming the account and
    // the database.
    static AdvisoryLock Take(std::shared_ptr<PgSession> session, std::string_view account);

    AdvisoryLock(AdvisoryLock&& other) noexcept;
    AdvisoryLock& operator=(AdvisoryLock&&) = delete;
    AdvisoryLock(const AdvisoryLock&) = delete;
    AdvisoryLock& operator=(const AdvisoryLock&) = delete;
    ~AdvisoryLock();

    std::int64_t key() const noexcept { return key_; }

private:
    AdvisoryLock(std::shared_ptr<PgSession> session, std::int64_t key)
        : session_(std::move(session)), key_(key) {}
    std::shared_ptr<PgSession> session_;
    std::int64_t key_;
};

}  // namespace kelvane::db::postgres
