/*
 * Copies the process's environment without the secret variables, lets the caller change entries,
 * and lays them out as the pointer array execve takes. The strings own the text and the array only
 * points into them.
 */
#include "ChildEnvironment.h"

#include <algorithm>

extern char** environ;

namespace kelvane::db {

namespace {

// Without a '=', find gives npos and the whole entry counts as the name.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Secrets in every case: the password setting, and the libpq ones a child never needs unless
// it logs in to a server with them.
constexpr std::string_view kAlwaysDropped[] = {kPasswordVariable};
constexpr std::string_view kServerLogins[] = {"PGPASSWORD", "PGPASSFILE"};

}  // namespace

ChildEnvironment::ChildEnvironment(ServerLogins logins) {
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = NameOf(entry);
        const auto is = [&](std::string_view secret) { return secret == name; };
        if (std::any_of(std::begin(kAlwaysDropped), std::end(kAlwaysDropped), is)) continue;
        if (logins == ServerLogins::Dropped &&
            std::any_of(std::begin(kServerLogins), std::end(kServerLogins), is))
            continue;
        entries_.emplace_back(entry);
    }
}

void ChildEnvironment::set(std::string_view name, std::string_view value) {
    // Removes every entry of that name, as an inherited environment may hold duplicates.
    std::erase_if(entries_, [&](const std::string& e) { return NameOf(e) == name; });
    std::string entry(name);
    entry += '=';
    entry += value;
    entries_.push_back(std::move(entry));
}

const char* ChildEnvironment::find(std::string_view name) const {
    for (const std::string& e : entries_) {
        // The result points into the stored entry, past its '=', so a later set may leave it
        // dangling.
        if (NameOf(e) == name) return e.c_str() + name.size() + 1;
    }
    return nullptr;
}

char* const* ChildEnvironment::envp() {
    // Rebuilt on each call, because set can move the strings and leave old pointers stale.
    pointers_.clear();
    for (std::string& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
}

}  // namespace kelvane::db
