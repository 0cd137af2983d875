#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/ChildEnvironment.h"

namespace kelvane::db {
namespace {

// Sets a variable for the test's length and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::optional<std::string> InEnvp(char* const* envp, const std::string& name) {
    for (; *envp; ++envp) {
        const std::string entry(*envp);
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

TEST(ChildEnvironmentTest, LeavesOutEverySecretAndKeepsTheRest) {
    const ScopedVariable setting("KELVANE_DB_PASSWORD", "Setting-Secret-1");
    const ScopedVariable libpq("PGPASSWORD", "Libpq-Secret-2");
    const ScopedVariable passFile("PGPASSFILE", "/somewhere/pgpass");
    const ScopedVariable plain("KELVANE_TEST_PLAIN", "kept");
    const ScopedVariable host("PGHOST", "/run/postgresql");
    struct Case {
        ChildEnvironment::ServerLogins logins;
        const char* name;
        bool kept;
    };
    using L = ChildEnvironment::ServerLogins;
    for (const Case& c :
         {Case{L::Dropped, "KELVANE_DB_PASSWORD", false},
          Case{L::Kept, "KELVANE_DB_PASSWORD", false}, Case{L::Dropped, "PGPASSWORD", false},
          Case{L::Dropped, "PGPASSFILE", false}, Case{L::Kept, "PGPASSWORD", true},
          Case{L::Kept, "PGPASSFILE", true}, Case{L::Dropped, "KELVANE_TEST_PLAIN", true},
          Case{L::Dropped, "PGHOST", true}, Case{L::Dropped, "PATH", true}}) {
        ChildEnvironment env(c.logins);
        const auto value = InEnvp(env.envp(), c.name);
        EXPECT_EQ(value.has_value(), c.kept) << c.name << (c.logins == L::Kept ? " (kept)" : "");
        if (value) {
            EXPECT_EQ(*value, ::getenv(c.name)) << c.name;
        }
    }
}

TEST(ChildEnvironmentTest, SetReplacesAVariableOnce) {
    const ScopedVariable plain("KELVANE_TEST_PLAIN", "old");
    ChildEnvironment env;
    env.set("KELVANE_TEST_PLAIN", "new");
    env.set("KELVANE_TEST_ADDED", "a=b");
    char* const* envp = env.envp();
    int seen = 0;
    for (char* const* e = envp; *e; ++e)
        seen += std::string(*e).rfind("KELVANE_TEST_PLAIN=", 0) == 0;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(InEnvp(envp, "KELVANE_TEST_PLAIN"), "new");
    EXPECT_EQ(InEnvp(envp, "KELVANE_TEST_ADDED"), "a=b");
    EXPECT_STREQ(env.find("KELVANE_TEST_ADDED"), "a=b");
    EXPECT_EQ(env.find("KELVANE_TEST_ABSENT"), nullptr);
}

}  // namespace
}  // namespace kelvane::db
