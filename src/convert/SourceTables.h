#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/Database.h"
#include "db/Value.h"
#include "jet/JetDatabase.h"

namespace kelvane::convert {

// The tables of a source file as the server gets them, whatever the file's kind: each column
// with the layer's field type (a FieldType code), so that the layer shows the server's table
// as it showed the file's.
struct SourceColumn {
    std::string name;
    int type = 0;
    std::optional<int> size;  // for text: the most characters
    bool required = false;
    bool allowZeroLength = true;
};

struct SourceIndex {
    std::string name;
    bool unique = false;
    // Positions in the table's columns, and whether each sorts descending.
    std::vector<int> columns;
    std::vector<bool> descending;
};

struct SourceTable {
    std::string name;
    std::vector<SourceColumn> columns;
    std::vector<int> primaryKey;       // positions in the columns, in key order; empty when none
    std::vector<SourceIndex> indexes;  // the primary key's own index left out
};

// A source file that cannot be read (the Kelvane reader's faults; the Access reader throws
// jet::ReadError).
class SourceReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called with the values of each row, in the table's column order.
using SourceRowFn = std::function<void(const std::vector<db::Value>& row)>;

class SourceTables {
public:
    virtual ~SourceTables() = default;
    // The tables to move, in the file's order.
    virtual std::vector<SourceTable> tables() = 0;
    // Calls `row` for every row of the table; returns the number of rows. Throws
    // jet::ReadError or SourceReadError when the source cannot be read; what `row` throws
    // passes through.
    virtual std::uint64_t rows(const SourceTable& table, const SourceRowFn& row) = 0;
};

// An Access file, read straight from its pages: every column gets the field type the layer
// gives it in a Kelvane file that kelvane-convert wrote (Currency, Decimal and Replication ID
// values as exact texts, dates as dates), and its allow-zero-length property.
std::unique_ptr<SourceTables> JetSourceTables(const jet::JetDatabase& source);

// A Kelvane database file, read through the layer in one read transaction (of one moment)
// while the object lives: its table definitions give the field types and the
// allow-zero-length rules, the engine's own catalogue (read with queries of the layer) the
// required columns, the primary keys and the indexes. Throws SourceReadError, and
// std::runtime_error for an index the server cannot be given as it is (one on an
// expression, or a partial one).
std::unique_ptr<SourceTables> KelvaneSourceTables(db::Database& source);

}  // namespace kelvane::convert
