#pragma once

#include <string>

#include "import/KelvaneState.h"

namespace kelvane {

// `path` resolved to the real file, and locked for this run (the lock is kept in
// state.fileLocks until the databases close). When the file is one already locked under
// another name, that name is returned and no second lock is taken, so that one file has one
// name throughout. Throws std::runtime_error naming the file by `which` ("source", "target").
std::string ResolveAndLock(KelvaneState& state, const std::string& path, const std::string& which);

}  // namespace kelvane
