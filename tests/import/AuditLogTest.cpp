// The audit log's file and line layout, its encoding, and the clock behind its dates.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "FixedClock.h"
#include "import/AuditFile.h"
#include "import/Clock.h"
#include "import/LocaleEncoder.h"
#include "import/OpenAuditFile.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// The second line takes its date from the clock at the moment it is written, so moving the clock
// between the two calls gives it 31/12/2025 while the first keeps 03/03/2025. No space is put
// between text and date.
TEST(AuditFile, LinesRunIntoTheDateAndEndWithTwoLineBreaks) {
    TempDir dir;
    FixedClock clock;
    AuditFile log;
    log.open(dir.file("Import.Aud"));
    log.writeLine("Audit File Opened", clock);
    clock.time = {2025, 12, 31, 23, 59, 59};
    log.writeLine("cManufac: K 1 Transfered", clock);
    // Each line is in the file as soon as it is written.
    EXPECT_EQ(ReadFileBytes(dir.file("Import.Aud")),
              "Audit File Opened03/03/2025 14:05:09\r\n\r\n"
              "cManufac: K 1 Transfered31/12/2025 23:59:59\r\n\r\n");
    log.close();
    EXPECT_FALSE(log.isOpen());
}

TEST(AuditFile, ControlCharactersAreWrittenAsVisibleEscapes) {
    const struct {
        std::string text;
        // The text as it stands in the file, without the date.
        std::string written;
    } cases[] = {
        {"K1\r\n\r\nImport Completed", "K1\\r\\n\\r\\nImport Completed"},
        {"tab\there, bell\a, NUL" + std::string(1, '\0') + ", DEL\x7f",
         "tab\\there, bell\\x07, NUL\\x00, DEL\\x7f"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        // C1 controls (CSI), and bytes that are not UTF-8.
        {"a\xc2\x9b"
         "31m b\xff",
         "a\\u009b31m b\\xff"},
        // Letters, backslashes and other marks stay as they are.
        {"Müller \\ 東京 ‘x’", "Müller \\ 東京 ‘x’"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        TempDir dir;
        FixedClock clock;
        AuditFile log;
        log.open(dir.file("log"));
        log.writeLine(c.text, clock);
        log.writeLine(c.text, "+ - No Records", clock);
        // The padding is measured on the escaped text, since that is what fills the zone: the
        // first case is 26 characters once escaped, 26 % 14 is 12, so 2 spaces follow. A text that
        // fills its zone exactly would get 14 more, never none.
        const std::string zone(14 - CharacterCount(c.written) % 14, ' ');
        EXPECT_EQ(ReadFileBytes(dir.file("log")), c.written + "03/03/2025 14:05:09\r\n\r\n" +
                                                      c.written + zone +
                                                      "+ - No Records03/03/2025 14:05:09\r\n\r\n");
    }
}

// Zones are 14 characters wide. "abc" gets 11 spaces, and the two table lines, 44 and 47
// characters long, get 12 and 9, so that both second items start after 56 characters. The accented
// case has 4 characters in 5 bytes and gets 10 spaces.
TEST(AuditFile, SecondItemStartsAtTheNextPrintZone) {
    const struct {
        std::string first;
        std::string expected;
    } cases[] = {
        {"MasterFileRecord Function Exit - Table cFrom",
         "MasterFileRecord Function Exit - Table cFrom            + - No Records"},
        {"MasterFileRecord Function Exit - Table cManufac",
         "MasterFileRecord Function Exit - Table cManufac         + - No Records"},
        {"abc", "abc           + - No Records"},
        // Zones count characters, not bytes.
        {"Caf\xC3\xA9", "Caf\xC3\xA9          + - No Records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        TempDir dir;
        FixedClock clock;
        AuditFile log;
        log.open(dir.file("log"));
        log.writeLine(c.first, "+ - No Records", clock);
        EXPECT_EQ(ReadFileBytes(dir.file("log")), c.expected + "03/03/2025 14:05:09\r\n\r\n");
    }
}

// The file is read once before anything is written, which shows that opening itself empties it and
// not the first line.
TEST(AuditFile, OpeningEmptiesAnEarlierLog) {
    TempDir dir;
    WriteFileBytes(dir.file("Import.Aud"), "an earlier run's lines\r\n\r\n");
    FixedClock clock;
    AuditFile log;
    log.open(dir.file("Import.Aud"));
    EXPECT_EQ(ReadFileBytes(dir.file("Import.Aud")), "");
    log.writeLine("Audit File Opened", clock);
    EXPECT_EQ(ReadFileBytes(dir.file("Import.Aud")),
              "Audit File Opened03/03/2025 14:05:09\r\n\r\n");
}

TEST(AuditFile, FailuresSayWhatWentWrong) {
    TempDir dir;
    FixedClock clock;
    AuditFile log;
    const std::string missing = dir.file("no such folder/Import.Aud");
    try {
        log.open(missing);
        FAIL() << "opened a log in a missing folder";
    } catch (const std::runtime_error& e) {
        // The message has to name the path, or the user could not tell which file was meant.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_FALSE(log.isOpen());
    // Writing to a log that is not open throws, so a line is not lost in silence.
    EXPECT_THROW(log.writeLine("Audit File Opened", clock), std::runtime_error);

    // A device is not a plain file: refused before anything is written to it.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_THROW(log.open("/dev/full"), std::runtime_error);
        EXPECT_FALSE(log.isOpen());
    }
}

TEST(OpenAuditFile, MakesImportAudInTheSourceFolderWithItsFirstLine) {
    TempDir dir;
    KelvaneState state;
    state.clock = std::make_shared<FixedClock>();
    state.impFilePath = dir.path().string() + "/";
    ASSERT_TRUE(OpenAuditFile(state));
    EXPECT_TRUE(state.nextFile.isOpen());
    EXPECT_EQ(ReadFileBytes(dir.file("Import.Aud")),
              "Audit File Opened03/03/2025 14:05:09\r\n\r\n");
    // Closed here so that the last check of isOpen speaks of the failed attempt and not of this
    // log.
    state.nextFile.close();

    // A folder that is not there: nothing is left open.
    state.impFilePath = dir.file("gone") + "/";
    // A failure to open comes back as false here, where AuditFile::open throws.
    EXPECT_FALSE(OpenAuditFile(state));
    EXPECT_FALSE(state.nextFile.isOpen());
}

// Texts come in as UTF-8. A character the set lacks becomes one question mark, and so does a
// sequence cut short: E2 82 without its third byte gives a single one. ANSI_X3.4-1968 is plain
// ASCII, yet there the UTF-8 bytes pass through unchanged.
TEST(LocaleEncoder, WritesTheBytesOfTheCharacterSet) {
    const struct {
        const char* codeset;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"ANSI_X3.4-1968", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"ISO-8859-1", "Caf\xC3\xA9 M\xC3\xBCller", "Caf\xE9 M\xFCller"},
        // A character the set lacks, and bytes that are not UTF-8 at all.
        {"ISO-8859-1", "5 \xE2\x82\xAC, \xE2\x82 x", "5 ?, ? x"},
        {"ISO-8859-1", "bad \xFF byte", "bad ? byte"},
        {"CP1252", "5 \xE2\x82\xAC", "5 \x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + ": " + c.text);
        EXPECT_EQ(LocaleEncoder(c.codeset)(c.text), c.bytes);
    }
    // An unknown character set is refused by the constructor, before there is any text to encode.
    EXPECT_THROW(LocaleEncoder("NO-SUCH-CHARSET"), std::runtime_error);
}

TEST(LocaleEncoder, FollowsTheCurrentLocale) {
    // Copied into a string, because a later setlocale may overwrite the text the returned pointer
    // leads to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
        EXPECT_EQ(LocaleEncoder()("Caf\xC3\xA9"), "Caf\xC3\xA9");
    }
    // The locale belongs to the whole process, so the tests that follow would inherit it.
    std::setlocale(LC_CTYPE, saved.c_str());
}

// The time is left out when hour, minute and second are all zero; one second past midnight brings
// it back.
TEST(Clock, GeneralDateLeavesOutTheTimeOnlyAtMidnight) {
    FixedClock clock;
    const struct {
        DateTime t;
        std::string text;
    } cases[] = {
        {{2025, 3, 3, 0, 0, 0}, "03/03/2025"},
        {{2025, 3, 3, 0, 0, 1}, "03/03/2025 00:00:01"},
        {{2025, 3, 3, 12, 0, 0}, "03/03/2025 12:00:00"},
        {{2025, 3, 3, 23, 59, 59}, "03/03/2025 23:59:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(GeneralDate(clock, c.t), c.text);
}

// Day and month are padded to two digits and nothing separates the parts, so 7 March 2025 gives
// 07032025. The time of day plays no part.
TEST(Clock, DateTextIsDayMonthYear) {
    EXPECT_EQ(DateText({2025, 3, 7, 14, 0, 0}), "07032025");
    EXPECT_EQ(DateText({1999, 12, 31, 0, 0, 0}), "31121999");
}

// Compiles the locale `name` from the system's locale sources (Debian's package locales) into
// `folder`, where LOCPATH lets the C library find it without touching the system's own.
bool CompileLocale(const std::string& folder, const std::string& source, const std::string& name) {
    // The slash in the output name makes localedef write a folder of its own instead of adding to
    // the system's locale archive.
    const std::string command =
        "localedef -c -i " + source + " -f UTF-8 '" + folder + "/" + name + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // localedef can report a non-zero status for mere warnings although the locale was made, so
    // the folder decides. A status of -1 means that no command could be started.
    return status != -1 && fs::is_directory(folder + "/" + name);
}

TEST(Clock, SystemClockGivesTheLocalesDateOrderWithAFourDigitYear) {
    TempDir dir;
    const struct {
        const char* source;  // locale source; empty: built in
        const char* name;
        const char* date;  // of 7 March 2025
        const char* time;
    } cases[] = {
        {"", "C", "03/07/2025", "14:05:09"},
        {"en_GB", "en_GB.UTF-8", "07/03/2025", "14:05:09"},
        {"de_DE", "de_DE.UTF-8", "07.03.2025", "14:05:09"},
        {"sv_SE", "sv_SE.UTF-8", "2025-03-07", "14:05:09"},
    };
    const std::string savedTime = std::setlocale(LC_TIME, nullptr);
    const char* savedPath = std::getenv("LOCPATH");
    // Copied before setenv, which may invalidate the pointer. The pointer itself is used later
    // only to tell a variable that was unset from one that was empty.
    const std::string oldPath = savedPath ? savedPath : "";
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.source != '\0') {
            ASSERT_TRUE(CompileLocale(dir.path().string(), c.source, c.name))
                << "localedef cannot make " << c.name << " (Debian package locales)";
        }
        ASSERT_NE(std::setlocale(LC_TIME, c.name), nullptr);
        // Made after setlocale, so that each round's clock works under that round's locale.
        const SystemClock clock;
        EXPECT_EQ(clock.shortDate({2025, 3, 7, 14, 5, 9}), c.date);
        EXPECT_EQ(clock.longTime({2025, 3, 7, 14, 5, 9}), c.time);
        EXPECT_EQ(GeneralDate(clock, {2025, 3, 7, 0, 0, 0}), c.date);
        // Day and month two digits, the year four, also early in the calendar.
        const std::string early = clock.shortDate({987, 1, 2, 0, 0, 0});
        // The year 987 must be padded to 0987, wherever the locale puts the year.
        EXPECT_NE(early.find("0987"), std::string::npos) << early;
    }
    std::setlocale(LC_TIME, savedTime.c_str());
    if (savedPath)
        ::setenv("LOCPATH", oldPath.c_str(), 1);
    else
        ::unsetenv("LOCPATH");
}

}  // namespace
}  // namespace kelvane::test
