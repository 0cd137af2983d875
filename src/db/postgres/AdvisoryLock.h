#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PgSession.h"
#include "db/Database.h"

namespace kelvane::db::postgres {

// The advisory-lock key of (database, account): a 64-bit FNV-1a hash of both, the account
// upper-cased first since accounts compare without regard to letter case. The same on every
// machine and in every version, so that runs of different desks meet on the same key.
std::int64_t AdvisoryKey(std::string_view database, std::string_view account);

// The advisory-lock key of the whole database: a hash like AdvisoryKey's under a tag of its
// own, so that it meets no account's key.
std::int64_t DatabaseKey(std::string_view database);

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
    // The lock on the whole of the session's database: runs hold it shared, from before their
    // backup to their end, and a restore alone, so that a restore never drops what a run
    // saves. nullopt when another session holds it the other way. Does not wait.
    static std::optional<AdvisoryLock> TryTakeDatabase(std::shared_ptr<PgSession> session,
                                                       DatabaseUse use);

    AdvisoryLock(AdvisoryLock&& other) noexcept;
    AdvisoryLock& operator=(AdvisoryLock&&) = delete;
    AdvisoryLock(const AdvisoryLock&) = delete;
    AdvisoryLock& operator=(const AdvisoryLock&) = delete;
    ~AdvisoryLock();

    std::int64_t key() const noexcept { return key_; }

private:
    AdvisoryLock(std::shared_ptr<PgSession> session, std::int64_t key, bool shared = false)
        : session_(std::move(session)), key_(key), shared_(shared) {}
    std::shared_ptr<PgSession> session_;
    std::int64_t key_;
    bool shared_;
};

}  // namespace kelvane::db::postgres
