#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "RowSource.h"

namespace kelvane::db::detail {

// The rows of a recordset that only adds rows: none of the query's rows, whether the engine
// read them or not; a row it added is current once its bookmark is set, and moving on from it
// ends the walk.
class AddedRows : public RowSource {
public:
    explicit AddedRows(std::unique_ptr<RowSource> rows) : rows_(std::move(rows)) {}

    long count() const override { return 0; }
    void first() override { placed_ = false; }
    void next() override { placed_ = false; }
    bool atEnd() const override { return !placed_; }
    std::int64_t position() const override { return rows_->position(); }
    // Only a place that an added row was given.
    void seek(std::int64_t position) override;
    bool read(std::vector<Value>& row) override { return rows_->read(row); }

    bool updatable() const override { return rows_->updatable(); }
    std::int64_t insert(const std::vector<Value>& values, const std::vector<bool>& set) override;
    bool update(const std::vector<Value>& values, const std::vector<bool>& set) override {
        return rows_->update(values, set);
    }

private:
    std::unique_ptr<RowSource> rows_;
    bool placed_ = false;  // on a row it added
    // The places of the rows it added, as runs of consecutive places (first, last), so that
    // the memory for rows added one after another stays flat.
    std::vector<std::pair<std::int64_t, std::int64_t>> added_;
};

}  // namespace kelvane::db::detail
