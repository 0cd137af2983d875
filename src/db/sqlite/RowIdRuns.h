#pragma once

#include <cstdint>
#include <vector>

namespace kelvane::db::detail {

// Consecutive row ids first, first + 1, ..., first + count - 1, the run's first id standing at
// position `start` of the whole list.
struct Run {
    std::int64_t first;
    std::int64_t count;
    std::int64_t start;
};

// The row ids of a recordset's rows, in their order, kept as runs of consecutive ids so that
// the memory for rows stored one after another does not grow with their number.
class RowIdRuns {
public:
    void add(std::int64_t id);
    std::int64_t size() const noexcept { return size_; }
    // The id at `position` (0 <= position < size()), found by halving the runs.
    std::int64_t at(std::int64_t position) const noexcept;
    // How many ids follow the one at `position` in its run (consecutive ids after it).
    std::int64_t runAfter(std::int64_t position) const noexcept;

private:
    std::vector<Run> runs_;
    std::int64_t size_ = 0;
};

}  // namespace kelvane::db::detail
