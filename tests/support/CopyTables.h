#pragma once

#include "db/Database.h"

namespace kelvane::test {

// Makes every table of `from` in `to` (which must hold none of them), with its columns, and
// copies its rows: through the database layer alone, so that a fixture built as a file can
// be had on any engine.
void CopyTables(db::Database& from, db::Database& to);

}  // namespace kelvane::test
