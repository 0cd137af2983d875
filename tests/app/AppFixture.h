#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "import/KelvaneState.h"
#include "support/OtherProgram.h"
#include "support/ScriptedControls.h"
#include "support/TestFiles.h"

namespace kelvane::test {

// A temporary folder that is also the user's configuration folder, no password in the
// environment, a screenless window and the program's state.
class AppFixture : public ::testing::Test {
protected:
    AppFixture() {
        std::filesystem::create_directory(dir.path() / "config");
        ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        ::unsetenv("KELVANE_DB_PASSWORD");
    }
    ~AppFixture() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("KELVANE_DB_PASSWORD");
    }

    std::string ConfigFile() const { return dir.file("config") + "/kelvane.conf"; }

    // Writes the settings file with that password line and those permissions.
    void WriteSetting(const std::string& passwordLine, std::filesystem::perms mode) const {
        WriteFileBytes(ConfigFile(), "[Database]\nPassword=" + passwordLine + "\n");
        std::filesystem::permissions(ConfigFile(), mode);
    }

    // The names in `folder` that start with `prefix`, sorted.
    static std::vector<std::string> NamesStartingWith(const std::filesystem::path& folder,
                                                      const std::string& prefix) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Backups and temporary copies beside `file`.
    static std::vector<std::string> CopiesOf(const std::string& file) {
        const std::filesystem::path p(file);
        return NamesStartingWith(p.parent_path(), p.filename().string() + ".");
    }

    TempDir dir;
    ScriptedControls window;
    KelvaneState state;
};

// While it lives, writing a file beyond `bytes` fails with EFBIG, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace kelvane::test
