#pragma once

#include <stdexcept>

#include "ConvertJet.h"
#include "SourceTables.h"
#include "db/postgres/PgSession.h"

namespace kelvane::convert {

// The refusal of a database that holds tables already.
class NotEmptyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes every table of `source` into the database of `session`, which must hold no table
// (nor view) in its current schema: the same names, each column with the layer's field type
// (texts compared without regard to case), NOT NULL where required, the primary key (a table
// without one gets the engine's hidden key column), every index (CREATE [UNIQUE] INDEX, names
// made unique in the schema), the allow-zero-length rules, and every row. All of it is one
// transaction: when anything fails, the database is left as it was. Throws NotEmptyError,
// db::Error (the server) or the source's own error (see SourceTables).
void ConvertToServer(SourceTables& source, db::postgres::PgSession& session,
                     const TableDone& tableDone = {});

}  // namespace kelvane::convert
