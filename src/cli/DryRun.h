#pragma once

#include <cstdio>

#include "CommandLine.h"

namespace kelvane::cli {

// --dry-run: opens both files read-only, counts what the run would do and prints it on `out`;
// makes no backup and writes nothing. 0 when the run could go ahead, 2 (with the reason on
// `err`) when a file cannot be opened or used as the run needs it.
int DryRun(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace kelvane::cli
