/*
 * Checks where DatabasePassword() takes the password from and which settings files it turns down.
 * KELVANE_DB_PASSWORD wins over the Password key under [Database] in the settings file, and with
 * neither the password is empty. Tests that need a file write it through the fixture, set who may
 * read it, then compare the password or catch a SettingError. A refusal has to tell the user what
 * to do without repeating the password.
 */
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
    // Copied before setenv runs, which may overwrite or free what getenv pointed at.
    const std::string oldHome = home ? home : "";
    ::setenv("HOME", dir.path().c_str(), 1);
    // Without XDG_CONFIG_HOME the folder is .config under HOME, here the temporary directory.
    EXPECT_EQ(PasswordSettingsFile(), dir.file(".config") + "/kelvane.conf");
    ::setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(PasswordSetting, AbsentEverywhereIsEmpty) { EXPECT_EQ(DatabasePassword(), ""); }

TEST_F(PasswordSetting, ReadFromThePrivateSettingsFile) {
    WriteSetting("\"s3cret, with; marks\"", kPrivate);
    EXPECT_EQ(DatabasePassword(), "s3cret, with; marks");
    // The second call has to see the rewritten file: a password kept from the first read would
    // fail here.
    WriteSetting("plain-one", kPrivate);
    EXPECT_EQ(DatabasePassword(), "plain-one");
}

TEST_F(PasswordSetting, EnvironmentOverridesTheFileEvenWhenEmpty) {
    // A mode with group reading, for which the file itself is refused: the environment must be
    // taken before the file's permissions matter, or this would throw.
    WriteSetting("from-file", fs::perms::owner_read | fs::perms::group_read);
    ::setenv("KELVANE_DB_PASSWORD", "from-env", 1);
    EXPECT_EQ(DatabasePassword(), "from-env");
    ::setenv("KELVANE_DB_PASSWORD", "", 1);
    // Set but empty is an answer of its own and does not fall back to "from-file".
    EXPECT_EQ(DatabasePassword(), "");
}

TEST_F(PasswordSetting, FileThatOthersMayReadIsRefused) {
    // The last mode lets others write but not read, so a check of the read bits alone would miss
    // it.
    const fs::perms open[] = {
        kPrivate | fs::perms::group_read | fs::perms::others_read,
        kPrivate | fs::perms::group_read,
        kPrivate | fs::perms::others_write,
    };
    for (fs::perms mode : open) {
        // Shown in decimal: mode 0640 appears as 416.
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

TEST_F(PasswordSetting, ValueIsReadExactlyAsWritten) {
    // Unquoted text is taken literally, so ; # = and backslashes stay. Outer quotes are dropped
    // along with blanks outside them, and a doubled quote inside stands for one: "say ""hi"""
    // gives say "hi".
    const struct {
        const char* line;
        const char* password;
    } cases[] = {
        {R"(Top;secret ; not a comment)", "Top;secret ; not a comment"},
        {R"(back\slash\\ and \n)", R"(back\slash\\ and \n)"},
        {R"(a,b, c)", "a,b, c"},
        {R"(#hash=and=equals)", "#hash=and=equals"},
        {R"("  spaced both ends  ")", "  spaced both ends  "},
        {R"(  "quoted after spaces"  )", "quoted after spaces"},
        {R"("semi;colon, comma \ backslash")", R"(semi;colon, comma \ backslash)"},
        {R"("say ""hi""")", R"(say "hi")"},
        {R"(inner"quote)", R"(inner"quote)"},
        {"", ""},
        {R"("")", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteSetting(c.line, kPrivate);
        EXPECT_EQ(DatabasePassword(), c.password);
    }
    // Other sections and keys, comments and CR LF line ends around it.
    WriteFileBytes(ConfigFile(),
                   "\xEF\xBB\xBF; Kelvane\r\n[Other]\r\nPassword=not this\r\n\r\n[Database]\r\n"
                   "# the password\r\nUser=x\r\nPassword=this;one\r\n");
    // Neither the byte order mark nor a carriage return may reach the value, and Password under
    // [Other] must not be taken for it.
    EXPECT_EQ(DatabasePassword(), "this;one");
}

TEST_F(PasswordSetting, SettingThatCannotBeReadExactlyIsRefusedWithoutShowingIt) {
    const struct {
        const char* name;
        std::string file;
        const char* saying;
    } cases[] = {
        {"leading space", "[Database]\nPassword= Topsecret\n", "write it in double quotes"},
        {"trailing space", "[Database]\nPassword=Topsecret \n", "write it in double quotes"},
        {"trailing tab", "[Database]\nPassword=Topsecret\t\n", "write it in double quotes"},
        {"no closing quote", "[Database]\nPassword=\"Topsecret\n", "no closing double quote"},
        {"text after the closing quote", "[Database]\nPassword=\"Top\"secret\n", "as two (\"\")"},
        {"set twice", "[Database]\nPassword=Topsecret\nPassword=Topsecret2\n", "set twice"},
        {"a line that is no setting", "[Database]\nTopsecret\n", "line 2 of"},
        {"a section left open", "[Database\nPassword=Topsecret\n", "line 1 of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ConfigFile(), c.file);
        // Made private so that the refusal comes from the contents and not from the permissions.
        fs::permissions(ConfigFile(), kPrivate);
        try {
            DatabasePassword();
            ADD_FAILURE() << "no error";
        } catch (const SettingError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(ConfigFile()), std::string::npos) << text;
            EXPECT_NE(text.find(c.saying), std::string::npos) << text;
            EXPECT_EQ(text.find("Topsecret"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace kelvane::test
