/*
 * Turns the text PostgreSQL sends for a column into a Value chosen by the column's type oid, and
 * checks how many rows a save changed. value() reads one cell, while changed() reads the count
 * that ExpectChanged() compares with the number of rows saved.
 */
#include "PgResult.h"

#include <cstdlib>
#include <string>

#include "db/Error.h"

namespace kelvane::db::postgres {

namespace {

// Type oids of the catalogue pg_type (fixed since PostgreSQL 7).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

}  // namespace

Value PgResult::value(int row, int column) const {
    PGresult* r = result_.get();
    // Asked first because PQgetvalue gives an empty string for null, which could not be told from
    // empty text.
    if (PQgetisnull(r, row, column)) return Value();
    const char* text = PQgetvalue(r, row, column);
    const int length = PQgetlength(r, row, column);
    switch (PQftype(r, column)) {
        case kBool:
            return Value(static_cast<std::int64_t>(text[0] == 't' ? 1 : 0));
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
            return Value(static_cast<std::int64_t>(std::strtoll(text, nullptr, 10)));
        case kFloat4:
        case kFloat8:
        case kNumeric:
            return Value(std::strtod(text, nullptr));
        case kBytea: {
            // Bytea arrives as escaped text; libpq allocates the decoded bytes, so they are copied
            // into the blob and freed with PQfreemem.
            std::size_t size = 0;
            unsigned char* bytes =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
            if (!bytes) return Value(Blob());
            Blob blob(bytes, bytes + size);
            PQfreemem(bytes);
            return Value(std::move(blob));
        }
        default:
            return Value(std::string(text, static_cast<std::size_t>(length)));
    }
}

long PgResult::changed() const {
    // libpq gives an empty string for a statement that counts no rows, such as CREATE TABLE; that
    // becomes 0.
    const char* n = PQcmdTuples(result_.get());
    return n && *n ? std::strtol(n, nullptr, 10) : 0;
}

void ExpectChanged(const PgResult& r, std::size_t rows) {
    if (r.changed() == static_cast<long>(rows)) return;
    if (rows == 1)
        throw Error(
            "The record was not saved: the table changed no row (it is no longer there, "
            "or a trigger of the table dropped the change).");
    throw Error("Of " + std::to_string(rows) + " records saved together the table changed " +
                std::to_string(r.changed()) +
                " (a record is no longer there, or a trigger of the table dropped a change).");
}

}  // namespace kelvane::db::postgres
