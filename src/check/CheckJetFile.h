#pragma once

#include <string>

#include "CheckReport.h"

namespace kelvane::check {

// Checks an Access (Jet 3 or Jet 4) file whose password has been checked: per table the rows
// its definition records against the rows found; pages owned twice, or owned and free; data
// pages whose free-space count or row offsets are wrong; every index against the rows.
// With `exact`, every index entry is compared with its row one by one even where the sums
// of an index agree. Throws UnreadableFile when the file cannot be taken apart far enough to
// check it.
CheckReport CheckJetFile(const std::string& path, bool exact = false);

}  // namespace kelvane::check
