#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::db::detail {

// A query on one table: "select <columns> from <table>[ where ...][ order by ...]", where the
// columns are "*" or a list of plain column names. Such a query can be served row by row
// from the table, by row id, and its rows can be edited and added to.
struct TableSelect {
    std::string table;    // the table's name, without quotes or brackets
    std::string columns;  // "*" or the column list, as written
    std::string rest;     // the text after the table name: empty, or " where ..." / " order by ..."
    bool ordered = false;  // rest has an order by, or a limit (whose rows depend on the order)
};

// The parts of `sql` when it has that shape; nullopt for any other query.
std::optional<TableSelect> ParseTableSelect(std::string_view sql);

}  // namespace kelvane::db::detail
