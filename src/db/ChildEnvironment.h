#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::db {

// The environment variable that holds the database password setting.
inline constexpr std::string_view kPasswordVariable = "KELVANE_DB_PASSWORD";

// The environment a child process of this program starts with: this process's own, less every
// secret the program reads, plus what the caller sets. Every child is started with one, so
// that no secret reaches a program that has no use for it (and, through /proc, anyone who may
// read that program's environment).
class ChildEnvironment {
public:
    // Whether libpq's own password sources (PGPASSWORD, PGPASSFILE) are passed on: only to a
    // PostgreSQL program that logs in with them because no password setting is given.
    enum class ServerLogins { Dropped, Kept };

    explicit ChildEnvironment(ServerLogins logins = ServerLogins::Dropped);

    // Sets NAME to `value`, replacing what the environment held under that name.
    void set(std::string_view name, std::string_view value);
    // The value under `name`; nullptr when it is not set.
    const char* find(std::string_view name) const;

    // For execve: the entries and a null, valid until the object changes or goes.
    char* const* envp();

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace kelvane::db
