#pragma once

#include "import/KelvaneState.h"
#include "import/WindowControls.h"

namespace kelvane {

// Backs up the target file under the next free numbered name (a target on a server: a dump
// into the user's backup folder), then opens the source and the target database with the
// password setting. On any failure the operator is told (critical
// message naming the file and the reason), no database is left open, gDBOpen is false, the
// three pick lists are cleared, and false is returned.
bool OpenDB(KelvaneState& state, WindowControls& controls);

}  // namespace kelvane
