#pragma once

#include <string>

#include "CheckReport.h"

namespace kelvane::check {

// Checks a Kelvane database file, opened read-only with `password`: the engine's own integrity
// check, and per table its rows and indexes. Throws UnreadableFile when it does not open.
CheckReport CheckKelvaneFile(const std::string& path, const std::string& password);

}  // namespace kelvane::check
