/*
 * Gives tests a scratch copy of a data file to write, the verdict of a separate checking process
 * on it, and the list of pages that changed between two byte images.
 */
#include "WriteFiles.h"

#include <algorithm>

#include "JetFiles.h"
#include "cli/RunProcess.h"

namespace kelvane::test {

JetCopy::JetCopy(const std::string& name)
    : path_(dir_.file(name.substr(name.find_last_of('/') + 1))),
      original_(ReadFileBytes(JetDataFile(name))) {
    WriteFileBytes(path_, original_);
}

CheckOutcome CheckJet(const std::string& path) {
    ProcessOptions options;
    options.env["KELVANE_DB_PASSWORD"] = "";
    const auto result = RunProcess(KELVANE_CHECK_EXE, {path}, options);
    CheckOutcome outcome;
    outcome.out = result.out + result.err;
    outcome.ok =
        result.exitStatus == 0 && result.out.find("\nOK: no damage found.\n") != std::string::npos;
    return outcome;
}

std::vector<std::uint32_t> ChangedPages(const std::string& before, const std::string& after,
                                        std::size_t pageSize) {
    std::vector<std::uint32_t> pages;
    // Rounded up, so a partly filled last page counts: 8193 bytes in pages of 4096 make 3 pages.
    const std::size_t n = (std::max(before.size(), after.size()) + pageSize - 1) / pageSize;
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t at = p * pageSize;
        // Past its end a version reads as empty, so a page that only the other one has differs.
        const std::string a = at < before.size() ? before.substr(at, pageSize) : std::string();
        const std::string b = at < after.size() ? after.substr(at, pageSize) : std::string();
        if (a != b) pages.push_back(static_cast<std::uint32_t>(p));
    }
    return pages;
}

}  // namespace kelvane::test
