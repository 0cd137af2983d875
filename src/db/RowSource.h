#pragma once

#include <cstdint>
#include <vector>

#include "Value.h"

namespace kelvane::db::detail {

// Where a recordset's rows come from: a table read row by row, or a snapshot of a query.
class RowSource {
public:
    virtual ~RowSource() = default;

    virtual long count() const = 0;
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool atEnd() const = 0;
    // The current row's place (0 for the first row), and a move back to a place it gave.
    virtual std::int64_t position() const = 0;
    virtual void seek(std::int64_t position) = 0;
    // Reads the current row into `row`; false when the row is no longer in the table.
    virtual bool read(std::vector<Value>& row) = 0;

    virtual bool updatable() const = 0;
    // Adds a row with the columns marked in `set`; returns its place, which seek() takes,
    // although the row is not among those the walk visits.
    virtual std::int64_t insert(const std::vector<Value>& values, const std::vector<bool>& set) = 0;
    // Writes the columns marked in `set` into the current row; false when the row is gone.
    // A save that changes no row of the table (a trigger dropped it) throws Error.
    virtual bool update(const std::vector<Value>& values, const std::vector<bool>& set) = 0;
};

}  // namespace kelvane::db::detail
