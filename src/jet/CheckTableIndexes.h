#pragma once

#include <string>
#include <vector>

#include "PageReader.h"
#include "TableDef.h"

namespace kelvane::jet {

// Every real index of `table` checked against the table's rows as `pages` now holds them
// (IndexCheck: one entry per row, keys equal to the rows' values, entries in order and linked,
// no duplicate in a unique index, every page among those its map gives it). Returns the
// faults in plain words, each naming the index and the table; none when all match. Throws
// ReadError when the rows themselves cannot be read.
std::vector<std::string> CheckTableIndexes(const PageReader& pages, const TableDef& table);

}  // namespace kelvane::jet
