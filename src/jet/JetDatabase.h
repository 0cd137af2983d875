#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "JetHeader.h"
#include "TableDef.h"

namespace kelvane::jet {

class Catalog;
class JetFile;
class JetRows;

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
    // In the table's column order.
    std::vector<JetColumn> columns;
    std::vector<JetIndex> indexes;
    // The row count the table definition records.
    std::uint32_t storedRows = 0;
    // The definition as stored, and for each of `columns` its position in the definition's.
    std::shared_ptr<const TableDef> definition;
    std::vector<int> definitionColumns;
};

// An Access file opened for reading, in the process, straight from its pages. The signature
// and the encryption are checked first, the catalog is read whole; the file is never written.
// Throws ReadError.
class JetDatabase {
public:
    // `path` must name an existing regular file.
    explicit JetDatabase(const std::string& path);
    // The bytes of a whole file, for the fuzz target; they must outlive the database.
    explicit JetDatabase(std::span<const std::uint8_t> bytes);
    ~JetDatabase();
    JetDatabase(const JetDatabase&) = delete;
    JetDatabase& operator=(const JetDatabase&) = delete;

    const JetHeader& header() const noexcept;
    const JetFile& file() const noexcept { return *file_; }
    const Catalog& catalog() const noexcept { return *catalog_; }

    // The user tables, in the catalog's order.
    std::vector<std::string> tableNames() const;
    // A table's columns, indexes and recorded row count.
    JetTable table(const std::string& name) const;
    // A walk over the rows of a table.
    JetRows rows(const JetTable& table) const;

private:
    std::unique_ptr<JetFile> file_;
    std::unique_ptr<Catalog> catalog_;
};

}  // namespace kelvane::jet
