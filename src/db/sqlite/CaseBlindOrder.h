#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace kelvane::db::detail {

// The name of the collation that sorts texts without regard to letter case, every letter
// folded as CaseFold() folds it, whatever collation the file's columns declare.
inline constexpr const char* kCaseBlindCollation = "KELVANE_CASEBLIND";

// Registers that collation on `db`. Nothing is written to the file.
void RegisterCaseBlindCollation(sqlite3* db);

// `sql` with the case-blind collation applied to every ORDER BY term that names no collation
// of its own, so that "order by account" sorts ACME, b, C on any file. Only the query changes:
// the file, its indexes and the columns' declared collations stay as they are. A text that
// cannot be split into tokens is given back unchanged, for the engine to report.
std::string CaseBlindOrder(std::string_view sql);

}  // namespace kelvane::db::detail
