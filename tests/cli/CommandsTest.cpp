// What every command does before it does any work: --help within 80 columns, --version, a
// usage error in one line with where to look, and -- ending the options; and the window
// program started without a display.
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "CliFixture.h"
#include "jet/JetFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

struct Command {
    const char* name;
    const char* program;
    int usageStatus;  // the exit status of a usage error, as the manual page gives it
};

const Command kCommands[] = {
    {"kelvane", KELVANE_WINDOW_EXE, 1},
    {"kelvane-import", KELVANE_IMPORT_EXE, 2},
    {"kelvane-convert", KELVANE_CONVERT_EXE, 2},
};

class Commands : public ::testing::TestWithParam<Command> {
protected:
    ProcessResult run(const std::vector<std::string>& args) {
        ProcessOptions options;
        options.workingDir = dir.path().string();
        options.env["XDG_CONFIG_HOME"] = dir.file("config");
        options.env["KELVANE_DB_PASSWORD"] = std::nullopt;
        options.env["XDG_RUNTIME_DIR"] = dir.path().string();
        // The window program's own options are read once Qt has started.
        options.env["QT_QPA_PLATFORM"] = "offscreen";
        return RunProcess(GetParam().program, args, options);
    }
    TempDir dir;
};

TEST_P(Commands, HelpFitsEightyColumns) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const auto r = run({option});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_GT(r.out.size(), 200u);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST_P(Commands, VersionNamesTheCommand) {
    for (const char* option : {"--version", "-v"}) {
        SCOPED_TRACE(option);
        const auto r = run({option});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, std::string(GetParam().name) + " " KELVANE_VERSION "\n");
    }
}

TEST_P(Commands, AUsageErrorIsOneLineAndWhereToLook) {
    const auto r = run({"--no-such-option"});
    EXPECT_EQ(r.exitStatus, GetParam().usageStatus);
    EXPECT_TRUE(r.out.empty()) << r.out;
    const std::string name = GetParam().name;
    // Qt may say first that it has no runtime folder; the error is the last two lines.
    const std::string tail = "Try '" + name + " --help'.\n";
    ASSERT_TRUE(r.err.ends_with(tail)) << r.err;
    const std::string rest = r.err.substr(0, r.err.size() - tail.size());
    const size_t lineStart = rest.rfind('\n', rest.size() - 2);
    const std::string line = rest.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    EXPECT_TRUE(line.starts_with(name + ": ")) << r.err;
    EXPECT_NE(line.find("no-such-option"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, Commands, ::testing::ValuesIn(kCommands),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// After --, every argument is a file, also one that looks like an option.
TEST(DoubleDash, EndsTheOptions) {
    TempDir dir;
    const std::string jet = dir.file("nwind.mdb");
    WriteFileBytes(jet, ReadFileBytes(JetDataFile("nwind.mdb")));
    ProcessOptions options;
    options.workingDir = dir.path().string();
    options.env["KELVANE_DB_PASSWORD"] = std::nullopt;
    const auto converted = RunProcess(KELVANE_CONVERT_EXE, {"--", "nwind.mdb", "-new.db"}, options);
    EXPECT_EQ(converted.exitStatus, 0) << converted.err;
    EXPECT_TRUE(fs::exists(dir.file("-new.db")));

    // kelvane-import takes no file but an option's value: after -- an option is refused as an
    // argument, never taken.
    const auto listed = RunProcess(KELVANE_IMPORT_EXE, {"--", "--list", "-new.db"}, options);
    EXPECT_EQ(listed.exitStatus, 2);
    EXPECT_EQ(listed.err,
              "kelvane-import: unexpected argument: --list\nTry 'kelvane-import --help'.\n");
}

// Started where there is no desktop, the window program says so and what to use instead,
// rather than aborting inside Qt.
TEST(WindowProgram, WithoutADisplaySaysSo) {
    TempDir dir;
    const struct {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
    } cases[] = {
        {"no display named",
         {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt}}},
        {"the X platform asked for without a display",
         {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", "xcb"}}},
        {"a display that is not there",
         {{"DISPLAY", ":4711"},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.env = c.env;
        options.env["XDG_RUNTIME_DIR"] = dir.path().string();
        const auto r = RunProcess(KELVANE_WINDOW_EXE, {}, options);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        // Said alone, without Qt's account of the plugins it tried.
        EXPECT_EQ(r.err,
                  "Kelvane needs a desktop (no display found); see kelvane-import for the "
                  "command line\n");
    }
}

}  // namespace
}  // namespace kelvane::test
