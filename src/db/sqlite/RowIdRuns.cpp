#include "RowIdRuns.h"

#include <algorithm>

namespace kelvane::db::detail {

void RowIdRuns::add(std::int64_t id) {
    // Unsigned arithmetic: no overflow at the ends of the id range.
    if (!runs_.empty()) {
        Run& last = runs_.back();
        if (static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(last.first) ==
                static_cast<std::uint64_t>(last.count) &&
            id > last.first) {
            ++last.count;
            ++size_;
            return;
        }
    }
    runs_.push_back({id, 1, size_});
    ++size_;
}

namespace {

// The run holding `position`: the last run that starts at or before it.
const Run& runOf(const std::vector<Run>& runs, std::int64_t position) {
    const auto after = std::upper_bound(runs.begin(), runs.end(), position,
                                        [](std::int64_t p, const Run& r) { return p < r.start; });
    return *(after - 1);
}

}  // namespace

std::int64_t RowIdRuns::at(std::int64_t position) const noexcept {
    const Run& r = runOf(runs_, position);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(r.first) +
                                     static_cast<std::uint64_t>(position - r.start));
}

std::int64_t RowIdRuns::runAfter(std::int64_t position) const noexcept {
    const Run& r = runOf(runs_, position);
    return r.start + r.count - 1 - position;
}

}  // namespace kelvane::db::detail
