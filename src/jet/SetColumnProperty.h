#pragma once

#include <string>

#include "PageStore.h"

namespace kelvane::jet {

// Sets the yes/no property `property` (e.g. "AllowZeroLength") of the column `column` of the
// local table `table` to `value`, in the table's property blob: the LvProp value of the
// table's row in MSysObjects, written back through that row's overwrite. Names are matched
// as Access matches them, without regard to ASCII letter case. Nothing else of the catalog
// changes: the other properties, columns and objects keep their bytes.
//
// Everything that can refuse the change is found before any page is written: no such table
// or column, an AllowZeroLength for a column that holds no text, a damaged property blob, a
// record of that name that is not a yes/no value. Those throw WriteError; a damaged catalog
// throws ReadError. Setting the value a column already has writes nothing.
void SetColumnProperty(PageStore& store, const std::string& table, const std::string& column,
                       const std::string& property, bool value);

}  // namespace kelvane::jet
