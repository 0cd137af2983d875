#include "CheckReport.h"

#include <algorithm>
#include <iomanip>

#include "import/VisibleText.h"

namespace kelvane::check {

void CheckReport::print(std::ostream& out) const {
    out << VisibleText(file) << ": " << kind << '\n';
    if (!tables.empty()) {
        std::size_t width = 5;
        for (const auto& t : tables) width = std::max(width, VisibleText(t.name).size());
        out << '\n'
            << std::left << std::setw(static_cast<int>(width)) << "Table" << std::right
            << "  Rows stored   Rows found   Indexes\n";
        for (const auto& t : tables) {
            out << std::left << std::setw(static_cast<int>(width)) << VisibleText(t.name)
                << std::right << std::setw(13)
                << (t.storedRows ? std::to_string(*t.storedRows) : std::string("-"))
                << std::setw(13) << t.foundRows << std::setw(10) << t.indexes << '\n';
        }
    }
    out << '\n';
    for (const auto& f : faults) out << VisibleText(f) << '\n';
    if (!faults.empty()) out << '\n';
    for (const auto& n : notes) out << "Note: " << VisibleText(n) << '\n';
    if (!notes.empty()) out << '\n';
    if (faults.empty())
        out << "OK: no damage found.\n";
    else
        out << "Damaged: " << faults.size() << (faults.size() == 1 ? " fault" : " faults")
            << " found.\n";
}

}  // namespace kelvane::check
