#pragma once

#include <string>
#include <vector>

namespace kelvane::test {

// Every Jet 3 and Jet 4 file of the test data that Access (or an independent Access library)
// made, by path: the three top-level files, the Access-made files and the complaint-system
// files. The fuzz target's damaged file and the ACE file are not among them.
std::vector<std::string> RealJetFiles();

// The name below tests/data/jet of a path, for test names and messages.
std::string ShortName(const std::string& path);

}  // namespace kelvane::test
