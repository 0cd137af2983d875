#pragma once

#include <string>

#include "CommandLine.h"
#include "import/ImportRun.h"

namespace kelvane::cli {

// Why the run is refused, in the command line's words: the options to change, not the
// window's captions.
std::string OptionRefusal(const Refusal& refusal, const Options& options);

}  // namespace kelvane::cli
