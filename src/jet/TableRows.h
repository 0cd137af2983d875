#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PageReader.h"
#include "TableDef.h"

namespace kelvane::jet {

// One value of a row, decoded from the stored bytes.
struct JetField {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    // Text (UTF-8) or Blob bytes; valid until the next row.
    std::string_view bytes;
    // The value as the file stores it (fixed bytes, a text in its stored form, a long
    // value's whole data); empty for null and Boolean values. Valid until the next row.
    std::span<const std::uint8_t> stored;
};

// The largest Memo or OLE value read; a longer one counts as damage (a garbage length would
// otherwise ask for memory without bound).
inline constexpr std::size_t kMaxLongValueBytes = std::size_t{256} << 20;

// The live rows of one table, read from the data pages its usage map owns, in page order.
// Every size, offset and pointer is checked before it is followed; damage throws ReadError
// "table 'T' is damaged: <what>, page N".
class TableRows {
public:
    using RowFn = std::function<void(RowPointer id, std::span<const JetField> fields)>;

    // Both must outlive the object.
    TableRows(const PageReader& file, const TableDef& table);
    ~TableRows();
    TableRows(TableRows&&) noexcept;
    TableRows& operator=(TableRows&&) = delete;

    // Calls `row` with each live row's identity (the page and slot of its header) and its
    // fields in the order of TableDef::columns. Throws ReadError on damage, and when the rows
    // found differ from the count the definition records. Returns the number of rows.
    std::uint64_t forEach(const RowFn& row);

    // The fields of the live row `id` (valid until the next read). Throws ReadError when
    // there is no live row there.
    std::span<const JetField> read(RowPointer id);

    // The bytes the last row read holds for column `column` (a position in
    // TableDef::columns): a long value's header and inline data, the stored bytes of other
    // values; empty for null and Boolean values. Valid until the next read.
    std::span<const std::uint8_t> rowBytes(std::size_t column) const;

    struct Impl;

private:
    std::uint64_t walk(const RowFn& row);
    std::span<const JetField> readAt(RowPointer id);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::jet
