#pragma once

#include <vector>

#include "WindowControls.h"

namespace kelvane {

// A master table the run copies, with the progress text set before its copy.
struct MasterTable {
    const char* progressText;
    const char* name;
};

// A category check box and its tables, in the order the run copies them.
struct Category {
    Control box;
    std::vector<MasterTable> tables;
};

// The categories in the order the run takes them (not the order of the boxes on the window).
const std::vector<Category>& RunOrder();

// The key column's position in every master table.
constexpr int kFieldKey = 4;

}  // namespace kelvane
