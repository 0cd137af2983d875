#pragma once

#include <libpq-fe.h>

#include <string>

#include "PgHandles.h"
#include "db/Value.h"

namespace kelvane::db::postgres {

// The rows of one statement that succeeded, read in libpq's text format and turned into
// Values by the column's type: integers (and booleans, as 1 and 0) as integers, floating and
// numeric types as reals, bytea as binary values, everything else as text, SQL null as no
// value.
class PgResult {
public:
    explicit PgResult(PgResultHandle result) : result_(std::move(result)) {}

    int rows() const { return PQntuples(result_.get()); }
    int columns() const { return PQnfields(result_.get()); }
    std::string columnName(int column) const { return PQfname(result_.get(), column); }
    Value value(int row, int column) const;
    // The rows the statement changed (INSERT, UPDATE, DELETE).
    long changed() const;
    // The table and column a result column reads: the table's oid (0 when none) and the
    // column's number in it.
    Oid sourceTable(int column) const { return PQftable(result_.get(), column); }
    int sourceColumn(int column) const { return PQftablecol(result_.get(), column); }

    PGresult* get() const { return result_.get(); }

private:
    PgResultHandle result_;
};

// A save must change exactly the rows it was made for: throws Error ("The record was not
// saved: ...") when `result` changed any other number of rows than `rows`.
void ExpectChanged(const PgResult& result, std::size_t rows);

}  // namespace kelvane::db::postgres
