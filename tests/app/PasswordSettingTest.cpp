#include "app/PasswordSetting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AppFixture.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

using PasswordSetting = AppFixture;

TEST_F(PasswordSetting, FileLivesInTheUserConfigurationFolder) {
    EXPECT_EQ(PasswordSettingsFile(), ConfigFile());

    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string oldHome = home ? home : "";
    ::setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(PasswordSettingsFile(), dir.file(".config") + "/kelvane.conf");
    ::setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(PasswordSetting, AbsentEverywhereIsEmpty) { EXPECT_EQ(DatabasePassword(), ""); }

TEST_F(PasswordSetting, ReadFromThePrivateSettingsFile) {
    WriteSetting("\"s3cret, with; marks\"", kPrivate);
    EXPECT_EQ(DatabasePassword(), "s3cret, with; marks");
    WriteSetting("plain-one", kPrivate);
    EXPECT_EQ(DatabasePassword(), "plain-one");
}

TEST_F(PasswordSetting, EnvironmentOverridesTheFileEvenWhenEmpty) {
    WriteSetting("from-file", fs::perms::owner_read | fs::perms::group_read);
    ::setenv("KELVANE_DB_PASSWORD", "from-env", 1);
    EXPECT_EQ(DatabasePassword(), "from-env");
    ::setenv("KELVANE_DB_PASSWORD", "", 1);
    EXPECT_EQ(DatabasePassword(), "");
}

TEST_F(PasswordSetting, FileThatOthersMayReadIsRefused) {
    const fs::perms open[] = {
        kPrivate | fs::perms::group_read | fs::perms::others_read,
        kPrivate | fs::perms::group_read,
        kPrivate | fs::perms::others_write,
    };
    for (fs::perms mode : open) {
        SCOPED_TRACE(static_cast<int>(mode));
        WriteSetting("Top-Secret-77", mode);
        try {
            DatabasePassword();
            ADD_FAILURE() << "no error";
        } catch (const SettingError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("chmod 600 " + ConfigFile()), std::string::npos) << text;
            EXPECT_EQ(text.find("Top-Secret-77"), std::string::npos) << text;
        }
    }
}

TEST_F(PasswordSetting, UnquotedCommaIsRefusedWithoutShowingThePassword) {
    WriteSetting("Topsecret-a, Sesame-b", kPrivate);
    try {
        DatabasePassword();
        ADD_FAILURE() << "no error";
    } catch (const SettingError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(ConfigFile()), std::string::npos) << text;
        EXPECT_NE(text.find("double quotes"), std::string::npos) << text;
        EXPECT_EQ(text.find("Topsecret"), std::string::npos) << text;
        EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kelvane::test
