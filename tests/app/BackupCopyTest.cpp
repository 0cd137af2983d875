/*
 * Runs BackupCopy on real files in a temporary folder and looks at what is on the disk afterwards.
 * One test copies a patterned file and compares the bytes, the permissions and the names beside
 * it. The other walks a table of failures: a setup spoils the target, the backup name or the room
 * for writing, then the thrown BackupError and the names left behind are checked.
 */
#include "app/BackupCopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "AppFixture.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

using BackupCopyTest = AppFixture;

// Bytes of every value, longer than one read of the copy.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // The values repeat every 251 bytes (0, 138, 25, ...), a length that does not divide a
    // power-of-two block, so a block copied twice or out of place changes the bytes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
    return bytes;
}

TEST_F(BackupCopyTest, CopiesEveryByteAndThePermissions) {
    const std::string target = dir.file("acc.mdb");
    const std::string bytes = Pattern(3 * 1024 * 1024 + 17);
    WriteFileBytes(target, bytes);
    // Mode 0640 differs from the usual 0600 and 0644 of new files, so a copy that kept such a
    // default would show.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    BackupCopy(target, target + ".001", "");

    EXPECT_EQ(ReadFileBytes(target + ".001"), bytes);
    EXPECT_EQ(fs::status(target + ".001").permissions(), fs::status(target).permissions());
    EXPECT_EQ(CopiesOf(target), std::vector<std::string>{"acc.mdb.001"});
}

struct FailCase {
    const char* name;
    // Sets the failure up; what it returns lives until the copy has been tried.
    std::function<std::shared_ptr<void>(const std::string& target, const std::string& backup)>
        setup;
    std::string reason;
    // The names beside the target afterwards: nothing of the copy is left.
    std::vector<std::string> left;
};

TEST_F(BackupCopyTest, FailureNamesTheFileAndTheReasonAndLeavesNoCopy) {
    const FailCase cases[] = {
        {"target missing",
         [](const std::string& target, const std::string&) {
             fs::remove(target);
             return nullptr;
         },
         "the file cannot be read: No such file or directory",
         {}},
        {"target is a folder",
         [](const std::string& target, const std::string&) {
             fs::remove(target);
             fs::create_directory(target);
             return nullptr;
         },
         "it is not a file",
         {}},
        {"backup name taken meanwhile by a folder",
         [](const std::string&, const std::string& backup) {
             fs::create_directory(backup);
             return nullptr;
         },
         "cannot give the copy its name: File exists",
         {"acc.mdb.001"}},
        {"disk full halfway through the copy",
         [](const std::string&, const std::string&) {
             return std::make_shared<FileSizeLimit>(64 * 1024);
         },
         "File too large",
         {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / std::to_string(n++);
        fs::create_directory(folder);
        const std::string target = (folder / "acc.mdb").string();
        const std::string backup = target + ".001";
        WriteFileBytes(target, Pattern(1024 * 1024));
        try {
            // The guard has to outlive the call, as it may hold the lowered size limit. When
            // BackupCopy throws, unwinding destroys it before the handler runs, so the checks work
            // under the normal limit again.
            auto guard = c.setup(target, backup);
            BackupCopy(target, backup, "");
            ADD_FAILURE() << "no error";
        } catch (const BackupError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(backup), std::string::npos) << text;
            // The backup name starts with the target's name, so only the colon shows that the
            // target itself is named.
            EXPECT_NE(text.find(target + ":"), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
        EXPECT_EQ(CopiesOf(target), c.left);
        if (!c.left.empty()) {
            EXPECT_TRUE(fs::is_directory(backup));
        }
    }
}

}  // namespace
}  // namespace kelvane::test
