#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProcess.h"
#include "support/TestFiles.h"

namespace kelvane::test {

// A source and a target database in a temporary folder, and kelvane-import run there with a
// settings folder of its own and no password.
class CliFixture : public ::testing::Test {
protected:
    void SetUp() override;

    ProcessResult run(const std::vector<std::string>& args, ProcessOptions options = {}) const;

    // The audit log with each line's date and time taken out.
    static std::string withoutTimes(const std::string& log);

    TempDir dir;
    std::string source;
    std::string target;
};

extern const char* const kSourceRows;
extern const char* const kTargetRows;

}  // namespace kelvane::test
