/*
 * Collects the test data's .mdb files, whatever their depth, and shortens their paths for test
 * names.
 */
#include "RealFiles.h"

#include <algorithm>
#include <filesystem>

namespace kelvane::test {

std::vector<std::string> RealJetFiles() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(KELVANE_JET_DATA)) {
        if (!e.is_regular_file() || e.path().extension() != ".mdb") continue;
        if (e.path().filename() == "damaged-property-loop.mdb") continue;
        files.push_back(e.path().string());
    }
    // Directory iteration has no set order; sorting keeps the generated tests in the same order
    // from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

std::string ShortName(const std::string& path) {
    const std::string root = std::string(KELVANE_JET_DATA) + "/";
    return path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
}

}  // namespace kelvane::test
