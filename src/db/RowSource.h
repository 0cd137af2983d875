#pragma once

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
    // Reads the current row into `row`; false when the row is no longer in the table.
    virtual bool read(std::vector<Value>& row) = 0;

    virtual bool updatable() const = 0;
    // Adds a row with the columns marked in `set`.
    virtual void insert(const std::vector<Value>& values, const std::vector<bool>& set) = 0;
    // Writes the columns marked in `set` into the current row; false when the row is gone.
    virtual bool update(const std::vector<Value>& values, const std::vector<bool>& set) = 0;
};

}  // namespace kelvane::db::detail
