/*
 * Serves rows already held in memory through a cursor that is an index into them, and refuses each
 * insert or update with an error.
 */
#include "SnapshotRows.h"

#include "Error.h"

namespace kelvane::db::detail {

void ThrowReadOnly() { throw Error("Cannot update. Database or object is read-only."); }

bool SnapshotRows::read(std::vector<Value>& row) {
    row = rows_[pos_];
    return true;
}

void SnapshotRows::seek(std::int64_t position) {
    // With three rows, 0 to 2 pass; 3, the end position, is refused.
    if (position < 0 || position >= static_cast<std::int64_t>(rows_.size()))
        throw Error("Not a valid bookmark.");
    pos_ = static_cast<std::size_t>(position);
}

std::int64_t SnapshotRows::insert(const std::vector<Value>&, const std::vector<bool>&) {
    ThrowReadOnly();
}

bool SnapshotRows::update(const std::vector<Value>&, const std::vector<bool>&) { ThrowReadOnly(); }

}  // namespace kelvane::db::detail
