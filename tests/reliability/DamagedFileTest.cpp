// kelvane-import given a damaged, foreign, unreadable, unwritable or locked file as source or
// as target: it must stop with a message naming the file, before anything is written to
// either file.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ReliabilityFixture.h"
#include "cli/CliFixture.h"
#include "cli/RunProcess.h"
#include "support/OtherProgram.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(size_t n) {
    std::mt19937 random(20250303);
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Overwrites the first page of table `table` with a pattern.
void DamageTablePage(const std::string& path, const std::string& table, const std::string& key) {
    const auto size = QueryRows(path, "PRAGMA page_size", key).at(0).at(0).integer();
    const auto root =
        QueryRows(path, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'", key)
            .at(0)
            .at(0)
            .integer();
    std::string bytes = ReadFileBytes(path);
    bytes.replace(static_cast<size_t>((root - 1) * size), static_cast<size_t>(size),
                  static_cast<size_t>(size), '\xA5');
    WriteFileBytes(path, bytes);
}

struct Damage {
    const char* name;
    // Turns the database file at the path into the bad one.
    std::function<void(const std::string& path, const std::string& key)> make;
    const char* reason;  // what the message says about the file
    std::string key;     // both files encrypted with it, and it is the password setting
    // Another program holds the file's write lock while the program runs.
    bool locked = false;
};

const std::string kKey = "Reliable-Key-77";

void Truncate(const std::string& path, const std::string&) {
    WriteFileBytes(path, ReadFileBytes(path).substr(0, fs::file_size(path) / 2));
}

void FillWithRandomBytes(const std::string& path, const std::string&) {
    WriteFileBytes(path, RandomBytes(65536));
}

void KeepHeaderDamageTheRest(const std::string& path, const std::string&) {
    std::string bytes = ReadFileBytes(path);
    bytes.replace(100, std::string::npos, bytes.size() - 100, '\x5A');
    WriteFileBytes(path, bytes);
}

void DamageManufacturers(const std::string& path, const std::string& key) {
    DamageTablePage(path, "cManufac", key);
}

const std::vector<Damage>& Damages() {
    static const std::vector<Damage> damages = {
        {"empty file", [](auto& p, auto&) { WriteFileBytes(p, ""); }, "empty", ""},
        {"truncated file", Truncate, "damaged", ""},
        {"truncated encrypted file", Truncate, "damaged", kKey},
        {"random bytes", FillWithRandomBytes, "not a database", ""},
        {"random bytes with a password set", FillWithRandomBytes, "not a database", kKey},
        {"valid header, every page after it damaged", KeepHeaderDamageTheRest, "damaged", ""},
        {"one table's page damaged", DamageManufacturers, "damaged", ""},
        {"one table's page damaged in an encrypted file", DamageManufacturers, "damaged", kKey},
        {"text file named .mdb",
         [](auto& p, auto&) { WriteFileBytes(p, "Account;Name\r\nACME;Acme Ltd\r\n"); },
         "not a database", ""},
        {"directory",
         [](auto& p, auto&) {
             fs::remove(p);
             fs::create_directory(p);
         },
         "not a file", ""},
        {"locked by another program", [](auto&, auto&) {}, "in use", "", true},
    };
    return damages;
}

const std::vector<Damage>& PermissionDamages() {
    static const std::vector<Damage> damages = {
        {"file without read permission",
         [](auto& p, auto&) { fs::permissions(p, fs::perms::owner_write); }, "Permission denied",
         ""},
        {"file without write permission",
         [](auto& p, auto&) { fs::permissions(p, fs::perms::owner_read); }, "cannot be written",
         ""},
    };
    return damages;
}

// What a file held: nothing, for a directory or a file this process may not read.
std::optional<std::string> BytesOf(const std::string& path) {
    if (!fs::is_regular_file(path) || ::access(path.c_str(), R_OK) != 0) return std::nullopt;
    return ReadFileBytes(path);
}

// Where two contents first differ, for a short failure message; "same" when they do not.
std::string Difference(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a == b) return "same";
    if (!a || !b) return "one of them is not a readable file";
    size_t at = 0;
    while (at < a->size() && at < b->size() && (*a)[at] == (*b)[at]) ++at;
    return "sizes " + std::to_string(a->size()) + " and " + std::to_string(b->size()) +
           ", first difference at byte " + std::to_string(at);
}

// Runs every damage with the bad file as source and as target, `as` the user given (none:
// this process's user).
void RunDamages(const std::vector<Damage>& damages, std::optional<User> as) {
    for (const auto& d : damages) {
        for (const bool badSource : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (badSource ? " as source" : " as target"));
            TempDir dir;
            const std::string source = dir.file("source.mdb");
            const std::string target = dir.file("target.mdb");
            MakeComplaintDb(source, kSourceRows, d.key);
            MakeComplaintDb(target, kTargetRows, d.key);
            const std::string& bad = badSource ? source : target;
            const std::string& other = badSource ? target : source;
            if (as) {
                for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
                    ASSERT_EQ(::lchown(entry.path().c_str(), as->uid, as->gid), 0);
                ASSERT_EQ(::chown(dir.path().c_str(), as->uid, as->gid), 0);
            }
            d.make(bad, d.key);
            const auto badBefore = BytesOf(bad);
            const std::string otherBefore = ReadFileBytes(other);
            // Taken after the reads: this process's locks on a file go when it closes any
            // handle of that file.
            std::optional<WriteLock> lock;
            if (d.locked) lock.emplace(bad, d.key);

            ProcessOptions options;
            options.workingDir = dir.path().string();
            options.env = {
                {"KELVANE_DB_PASSWORD", d.key.empty() ? std::nullopt : std::optional(d.key)},
                {"XDG_CONFIG_HOME", dir.file("config")},
                {"LC_ALL", "C"}};
            const std::vector<std::string> args = {"--source", source, "--target", target,
                                                   "--from",   "ACME", "--to",     "NEW",
                                                   "--all",    "--yes"};
            const ProcessResult r = RunImportAs(as, args, options);

            EXPECT_EQ(r.exitStatus, 2) << r.err;
            EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(d.reason), std::string::npos) << r.err;
            if (!d.key.empty()) {
                EXPECT_EQ(r.err.find(d.key), std::string::npos) << r.err;
            }
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
            // Neither file written, no log beside either, no run begun.
            EXPECT_EQ(Difference(BytesOf(other), otherBefore), "same") << r.err;
            EXPECT_EQ(Difference(BytesOf(bad), badBefore), "same");
            for (const auto& file : {source, target}) {
                EXPECT_FALSE(fs::exists(file + "-wal"));
                EXPECT_FALSE(fs::exists(file + "-journal"));
            }
            EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));
            // A backup made of the target is the target as it was.
            if (fs::exists(target + ".001") && badBefore) {
                EXPECT_EQ(Difference(BytesOf(target + ".001"), badSource ? otherBefore : badBefore),
                          "same");
            }
        }
    }
}

TEST(DamagedFiles, AreRefusedByNameAndLeaveBothFilesAsTheyWere) { RunDamages(Damages(), {}); }

TEST(DamagedFiles, UnreadableOrUnwritableFilesAreRefusedByName) {
    std::string why;
    const auto user = UnprivilegedUser(why);
    if (!user) GTEST_SKIP() << "file permissions cannot be tried: " << why;
    RunDamages(PermissionDamages(), user);
}

}  // namespace
}  // namespace kelvane::test
