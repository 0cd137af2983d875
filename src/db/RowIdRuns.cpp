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

std::int64_t RowIdRuns::at(std::int64_t position) const noexcept {
    // The last run that starts at or before the position.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), position,
                                        [](std::int64_t p, const Run& r) { return p < r.start; });
    const Run& r = *(after - 1);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(r.first) +
                                     static_cast<std::uint64_t>(position - r.start));
}

}  // namespace kelvane::db::detail
