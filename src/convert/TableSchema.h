#pragma once

#include <set>
#include <string>
#include <vector>

#include "jet/JetDatabase.h"

namespace kelvane::convert {

// The column declaration that holds a Jet column's values in a Kelvane file: the type name
// (chosen so that SQLite's type affinity keeps each value as it is written), NOT NULL for a
// required column, and case-blind comparison for texts.
std::string ColumnDeclaration(const jet::JetColumn& column, jet::JetFormat format);

// CREATE TABLE for the table, its primary key included.
std::string CreateTableSql(const jet::JetTable& table, jet::JetFormat format);

// CREATE INDEX for each index other than the primary key. Index names are made unique in the
// file: SQLite keeps one name space for every table and index, Jet one per table. `taken`
// holds the names used so far (in lower case) and gains the new ones.
std::vector<std::string> CreateIndexSql(const jet::JetTable& table, std::set<std::string>& taken);

// A name as an SQL identifier in double quotes, any quote inside doubled.
std::string QuotedName(const std::string& name);

}  // namespace kelvane::convert
