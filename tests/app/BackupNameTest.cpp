/*
 * Checks the order in which NextBackupName hands out numbered names, with a set of strings in
 * place of a folder, so no file is touched.
 */
#include "app/BackupName.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>

namespace kelvane {
namespace {

std::set<std::string> Taken(int from, int to) {
    std::set<std::string> names;
    for (int n = from; n <= to; ++n) {
        char ending[8];
        // The remainder turns n = 1000 into .000. The calls here stop at 999, so Taken(1, 999)
        // leaves just .000 free and Taken(0, 999) leaves nothing.
        std::snprintf(ending, sizeof ending, ".%03d", n % 1000);
        names.insert(std::string("D:\\data\\acc.mdb") + ending);
    }
    return names;
}

struct BackupNameCase {
    const char* name;
    std::set<std::string> present;
    std::optional<std::string> expected;
};

TEST(BackupName, FirstFreeNumberFromOne) {
    const std::string target = "D:\\data\\acc.mdb";
    const BackupNameCase cases[] = {
        {"none present", {}, target + ".001"},
        {".001 and .002 present", {target + ".001", target + ".002"}, target + ".003"},
        {"a gap is filled first", {target + ".002"}, target + ".001"},
        {"another file's backup does not count",
         {"D:\\data\\acc.md.001", target + ".0010"},
         target + ".001"},
        {"n = 1000 gives .000", Taken(1, 999), target + ".000"},
        {"all 1000 taken", Taken(0, 999), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        const auto got = NextBackupName(target, [&](const std::string& name) {
            ++asked;
            return c.present.count(name) > 0;
        });
        EXPECT_EQ(got, c.expected);
        // Counting the questions shows that the search ends within one round of the 1000 names,
        // even when all are taken.
        EXPECT_LE(asked, 1000);
    }
}

}  // namespace
}  // namespace kelvane
