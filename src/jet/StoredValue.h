#pragma once

#include <cstdint>
#include <vector>

#include "TableDef.h"
#include "TableRows.h"

namespace kelvane::jet {

// The bytes a row stores for a value of a fixed-size column (Byte, Integer, Long, Currency,
// Single, Double, Date/Time, GUID, Numeric), little-endian as the row holds them, from the
// value as the reader gives it: integers as Integer; Single and Double as Real; Currency as
// its decimal text ("-12.3400") or a number; Date/Time as "YYYY-MM-DD[ HH:MM:SS[.mmm]]" or
// a day count as Real; GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; Numeric as decimal
// text with at most the column's scale of places. The field's `stored` bytes are not looked
// at. False for a null, another type, or a value the type cannot hold.
bool StoredFixedValue(const ColumnDef& column, const JetField& field,
                      std::vector<std::uint8_t>& out);

}  // namespace kelvane::jet
