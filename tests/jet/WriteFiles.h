#pragma once

#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace kelvane::test {

// A copy of a file of the test data (by its name below tests/data/jet) in a temporary folder,
// to be written.
class JetCopy {
public:
    explicit JetCopy(const std::string& name);
    const std::string& path() const { return path_; }
    // The bytes of the file as the test data holds it.
    const std::string& original() const { return original_; }

private:
    TempDir dir_;
    std::string path_;
    std::string original_;
};

// What kelvane-check prints for the file; `ok` when it found no damage.
struct CheckOutcome {
    bool ok = false;
    std::string out;
};
CheckOutcome CheckJet(const std::string& path);

// The pages of two versions of a file that differ, by number (pages only one has count).
std::vector<std::uint32_t> ChangedPages(const std::string& before, const std::string& after,
                                        std::size_t pageSize);

}  // namespace kelvane::test
