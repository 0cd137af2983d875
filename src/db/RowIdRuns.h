#pragma once

#include <cstdint>
#include <vector>

namespace kelvane::db::detail {

// Consecutive row ids first, first + 1, ..., first + count - 1.
struct Run {
    std::int64_t first;
    std::int64_t count;
};

// The row ids of a recordset's rows, in their order, kept as runs of consecutive ids so that
// the memory for rows stored one after another does not grow with their number.
class RowIdRuns {
public:
    void add(std::int64_t id);
    std::int64_t size() const noexcept { return size_; }

    // A position in the ids, walked forward from the first.
    class Cursor {
    public:
        bool atEnd() const noexcept { return run_ >= runs_->size(); }
        std::int64_t id() const noexcept;
        void next() noexcept;

    private:
        friend class RowIdRuns;
        explicit Cursor(const RowIdRuns& ids) : runs_(&ids.runs_) {}
        const std::vector<Run>* runs_;
        std::size_t run_ = 0;
        std::int64_t offset_ = 0;
    };
    Cursor begin() const { return Cursor(*this); }

private:
    std::vector<Run> runs_;
    std::int64_t size_ = 0;
};

}  // namespace kelvane::db::detail
