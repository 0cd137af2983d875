#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "jet/JetDatabase.h"

namespace kelvane::convert {

// Told after each table: its name, its position (from 1) among `count` tables, its rows.
using TableDone = std::function<void(const std::string& table, std::size_t position,
                                     std::size_t count, std::uint64_t rows)>;

// Writes a new Kelvane database file at `newPath` holding every user table of `source`: the
// same names, each column's type mapped, NOT NULL where required, the primary key, every
// index and every row. With a password the file is encrypted with it. The file is written
// under a temporary name beside `newPath` and named only when whole (PartialFile). Refuses a
// path that exists (std::runtime_error). A failing conversion removes what it wrote and throws
// jet::ReadError (the source) or db::Error (the new file).
void ConvertJet(const jet::JetDatabase& source, const std::string& newPath,
                const std::string& password, const TableDone& tableDone = {});

}  // namespace kelvane::convert
