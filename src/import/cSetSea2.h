#pragma once

#include "KelvaneState.h"

namespace kelvane {

// Lets the target's cSetSea2.Tagger accept empty texts and re-creates the empty work table
// AccountTransfer in the source database. Throws db::Error when either change fails.
void cSetSea2(KelvaneState& state);

}  // namespace kelvane
