#pragma once

#include <cstdint>

#include "PageStore.h"

namespace kelvane::jet {

// Takes a new page for the file: added at its end, zero-filled, and marked in use in the
// file's global map (row 0 of page 1, where a set bit means a free page). An inline global
// map too short for the page grows on its page when there is room, as Access grows it;
// otherwise the page stays outside the map, where pages count as free, as other writers of
// the format leave them. Throws WriteError.
std::uint32_t AllocatePage(PageStore& store);

// Gives page `page` back: its first four bytes cleared (no kind of page any more) and its bit
// set in the global map. The caller has taken it out of every map that held it.
void FreePage(PageStore& store, std::uint32_t page);

}  // namespace kelvane::jet
