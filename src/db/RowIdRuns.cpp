#include "RowIdRuns.h"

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
    runs_.push_back({id, 1});
    ++size_;
}

std::int64_t RowIdRuns::Cursor::id() const noexcept {
    const Run& r = (*runs_)[run_];
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(r.first) +
                                     static_cast<std::uint64_t>(offset_));
}

void RowIdRuns::Cursor::next() noexcept {
    if (atEnd()) return;
    if (++offset_ >= (*runs_)[run_].count) {
        ++run_;
        offset_ = 0;
    }
}

}  // namespace kelvane::db::detail
