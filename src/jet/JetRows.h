#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "JetDatabase.h"

namespace kelvane::jet {

// One value of a row, decoded from the stored bytes.
struct JetField {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    // Text (UTF-8) or Blob bytes; valid until the next row.
    std::string_view bytes;
};

// The largest Memo or OLE value read; a longer one counts as damage (a cyclic or garbage chain
// of long-value pages would otherwise grow without bound).
inline constexpr std::size_t kMaxLongValueBytes = std::size_t{256} << 20;

// A walk over the live rows of one table, straight from its data pages.
class JetRows {
public:
    using RowFn = std::function<void(std::span<const JetField>)>;

    ~JetRows();
    JetRows(JetRows&&) noexcept;
    JetRows& operator=(JetRows&&) = delete;

    // Calls `row` with the fields of each live row, in the table's column order. Every field
    // size is checked against the row and the type; the walk throws ReadError on damage, and
    // when the rows read differ from the count the table definition records. Returns the
    // number of rows.
    std::uint64_t forEach(const RowFn& row);

    struct Impl;

private:
    friend class JetDatabase;
    explicit JetRows(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::jet
