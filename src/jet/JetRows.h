#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "JetDatabase.h"
#include "TableRows.h"

namespace kelvane::jet {

// A walk over the live rows of one table, its fields in the table's column order.
class JetRows {
public:
    using RowFn = std::function<void(std::span<const JetField>)>;

    JetRows(const JetFile& file, const JetTable& table);
    ~JetRows();
    JetRows(JetRows&&) noexcept;
    JetRows& operator=(JetRows&&) = delete;

    // Calls `row` with the fields of each live row. Every field size is checked against the
    // row and the type; the walk throws ReadError on damage, and when the rows read differ
    // from the count the table definition records. Returns the number of rows.
    std::uint64_t forEach(const RowFn& row);

private:
    std::shared_ptr<const TableDef> definition_;
    std::vector<int> order_;
    TableRows rows_;
    std::vector<JetField> fields_;
};

}  // namespace kelvane::jet
