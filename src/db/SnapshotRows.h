#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RowSource.h"
#include "Value.h"

namespace kelvane::db::detail {

// The rows of any query, read in full when it opens; not updatable.
class SnapshotRows : public RowSource {
public:
    // Rows an engine has read already.
    explicit SnapshotRows(std::vector<std::vector<Value>> rows) : rows_(std::move(rows)) {}

    long count() const override { return static_cast<long>(rows_.size()); }
    void first() override { pos_ = 0; }
    void next() override { ++pos_; }
    bool atEnd() const override { return pos_ >= rows_.size(); }
    std::int64_t position() const override { return static_cast<std::int64_t>(pos_); }
    void seek(std::int64_t position) override;
    bool read(std::vector<Value>& row) override;

    bool updatable() const override { return false; }
    std::int64_t insert(const std::vector<Value>&, const std::vector<bool>&) override;
    bool update(const std::vector<Value>&, const std::vector<bool>&) override;

private:
    std::vector<std::vector<Value>> rows_;
    std::size_t pos_ = 0;
};

// The error for a change through a recordset that cannot take one.
[[noreturn]] void ThrowReadOnly();

}  // namespace kelvane::db::detail
