/*
 * Limits a recordset to the rows inserted through it: insert records each new position, and seek
 * refuses a position outside the recorded runs before it moves the wrapped source.
 */
#include "AddedRows.h"

#include <algorithm>

#include "Error.h"

namespace kelvane::db::detail {

void AddedRows::seek(std::int64_t position) {
    if (std::none_of(added_.begin(), added_.end(), [&](const auto& run) {
            return position >= run.first && position <= run.second;
        }))
        throw Error("Not a valid bookmark.");
    rows_->seek(position);
    placed_ = true;
}

std::int64_t AddedRows::insert(const std::vector<Value>& values, const std::vector<bool>& set) {
    const std::int64_t position = rows_->insert(values, set);
    // Positions 5, 6 and 7 make one run (5, 7); a following 9 starts (9, 9).
    if (!added_.empty() && added_.back().second + 1 == position)
        added_.back().second = position;
    else
        added_.emplace_back(position, position);
    return position;
}

}  // namespace kelvane::db::detail
