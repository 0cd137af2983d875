#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "JetHeader.h"

namespace kelvane::jet {

class JetRows;

// The Jet type codes of columns.
namespace JetType {
enum : int {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    Ole = 0x0B,
    Memo = 0x0C,
    Guid = 0x0F,
    Numeric = 0x10,
    Complex = 0x12,
};
}

struct JetColumn {
    std::string name;
    int type = 0;
    // Bytes as stored: for Text on Jet 4 and later two per character.
    int size = 0;
    int precision = 0;
    int scale = 0;
    bool required = false;
    // Whether a Text or Memo column accepts the empty text; Access keeps it as a property,
    // which files of older versions do not hold (the empty text is then accepted).
    bool allowZeroLength = true;
};

struct JetIndex {
    std::string name;
    bool primaryKey = false;
    bool unique = false;
    // Positions in the table's columns, and whether each sorts descending.
    std::vector<int> columns;
    std::vector<bool> descending;
};

struct JetTable {
    std::string name;
    std::vector<JetColumn> columns;
    std::vector<JetIndex> indexes;
    // The row count the table definition records.
    std::uint32_t storedRows = 0;
};

// An Access file opened for reading through libmdb. The signature and the encryption are
// checked before libmdb sees the file; the file is never written. Throws ReadError.
class JetDatabase {
public:
    // `path` must name an existing file; it is made absolute, so that libmdb never searches
    // MDBPATH for it.
    explicit JetDatabase(const std::string& path);
    // The bytes of a whole file, for the fuzz target; they must outlive the database.
    explicit JetDatabase(std::span<const std::uint8_t> bytes);
    ~JetDatabase();
    JetDatabase(const JetDatabase&) = delete;
    JetDatabase& operator=(const JetDatabase&) = delete;

    const JetHeader& header() const noexcept { return header_; }

    // The user tables, in the catalog's order.
    std::vector<std::string> tableNames() const;
    // A table's columns, indexes and recorded row count.
    JetTable table(const std::string& name) const;
    // A walk over the rows of a table.
    JetRows rows(const JetTable& table) const;

    struct Handle;

private:
    void openCatalog();

    JetHeader header_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace kelvane::jet
