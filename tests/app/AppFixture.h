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

// Another program's connection to a database file, in write-ahead-log mode, held open while
// the object lives.
class OtherProgram {
public:
    OtherProgram(const std::string& path, const std::string& key) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        if (!key.empty()) sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
        Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    ~OtherProgram() { sqlite3_close(db_); }

    void Exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw std::runtime_error(msg);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

// Leaves `path` as a crash of a program writing to it would: the rows of `sql` saved in the
// write-ahead log beside it and not yet in the file itself. `path` holds the schema and `sql`
// runs on top.
inline void LeaveLogBehind(const std::string& path, const std::string& sql,
                           const std::string& key) {
    const std::string live = path + "-live";
    MakeComplaintDb(live, "", key);
    {
        OtherProgram program(live, key);
        program.Exec(sql);
        std::filesystem::copy_file(live, path);
        std::filesystem::copy_file(live + "-wal", path + "-wal");
    }
    std::filesystem::remove(live);
}

}  // namespace kelvane::test
