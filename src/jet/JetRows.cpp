/*
 * Walks a table's rows through TableRows and passes each on with its fields rearranged from stored
 * order into the order of definitionColumns.
 */
#include "JetRows.h"

#include "JetFile.h"

namespace kelvane::jet {

JetRows::JetRows(const JetFile& file, const JetTable& table)
    : definition_(table.definition),
      order_(table.definitionColumns),
      rows_(file, *definition_),
      fields_(order_.size()) {}

JetRows::~JetRows() = default;
JetRows::JetRows(JetRows&&) noexcept = default;

std::uint64_t JetRows::forEach(const RowFn& row) {
    return rows_.forEach([&](RowPointer, std::span<const JetField> stored) {
        // fields_ is refilled for each row, so the callback must not keep the span.
        for (std::size_t i = 0; i < order_.size(); ++i)
            fields_[i] = stored[static_cast<std::size_t>(order_[i])];
        row(fields_);
    });
}

}  // namespace kelvane::jet
