#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::db::postgres {

// The names of the tables of the database and of their columns, exactly as the server stores
// them, in the order the catalogue lists them.
struct CatalogueNames {
    struct Table {
        std::string name;
        std::vector<std::string> columns;
    };
    std::vector<Table> tables;
};

struct RewrittenSql {
    std::string sql;     // PostgreSQL's dialect, parameters as $1, $2, ...
    int parameters = 0;  // how many values the statement takes
};

// Rewrites one statement of the layer's dialect (the dialect the SQLite engine takes) into
// PostgreSQL's, token by token, so that nothing inside a literal, a quoted name or a comment
// changes:
//   - `?` becomes `$1`, `$2`, ... in order (`?N` becomes `$N`);
//   - `ucase(` and `lcase(` become `upper(` and `lower(`;
//   - a name in brackets, backquotes or double quotes, and a bare word that names a table or
//     column of `names` without regard to letter case, becomes that table's or column's name
//     in double quotes, spelled as the catalogue spells it (PostgreSQL folds bare names to
//     lower case, so "from cProdgrp" would otherwise miss the table "cProdgrp"). A bare word
//     that is an SQL keyword, a function name (followed by '('), a type after '::' or an
//     alias after AS is left alone; a quoted name the catalogue lacks keeps its spelling.
// Throws Error for an unterminated literal, quoted name or comment.
RewrittenSql RewriteForPostgres(std::string_view sql, const CatalogueNames& names);

}  // namespace kelvane::db::postgres
