#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::check {

// One table of a checked file: the rows its definition records (Access files only), the rows
// found on its pages, and its indexes.
struct TableSummary {
    std::string name;
    std::optional<std::uint64_t> storedRows;
    std::uint64_t foundRows = 0;
    std::size_t indexes = 0;
};

// What a check found: what kind of file it is, a line per table, and every fault in plain words.
struct CheckReport {
    std::string file;
    std::string kind;
    std::vector<TableSummary> tables;
    std::vector<std::string> faults;
    // What the operator should know that is no damage.
    std::vector<std::string> notes;

    bool damaged() const noexcept { return !faults.empty(); }
    // The report as the operator reads it: the file, the table summary, the faults, and a
    // last line "OK: no damage found." or "Damaged: N faults found.".
    void print(std::ostream& out) const;
};

// A file that cannot be read at all (missing, not a database, wrong password): exit status 2.
class UnreadableFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kelvane::check
