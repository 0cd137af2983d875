/*
 * Turns a finished check into the text the operator reads. Names, faults and notes are made
 * visible before printing, and the name column is measured on that visible form, so widths fit
 * what appears.
 */
#include "CheckReport.h"

#include <algorithm>
#include <iomanip>

#include "import/VisibleText.h"

namespace kelvane::check {

namespace {

// Characters on the terminal: UTF-8 continuation bytes take no column of their own.
std::size_t columns(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// std::setw counts bytes, so a name with multi-byte characters would pull its row to the left; the
// padding is counted in characters here.
std::string padded(const std::string& text, std::size_t width) {
    const std::size_t n = columns(text);
    return n >= width ? text : text + std::string(width - n, ' ');
}

}  // namespace

void CheckReport::print(std::ostream& out) const {
    out << VisibleText(file) << ": " << kind << '\n';
    if (!tables.empty()) {
        std::size_t width = 5;
        for (const auto& t : tables) width = std::max(width, columns(VisibleText(t.name)));
        out << '\n' << padded("Table", width) << "  Rows stored   Rows found   Indexes\n";
        for (const auto& t : tables) {
            // The widths 13, 13 and 10 are the lengths of the headings with their leading spaces,
            // so the numbers end under them.
            out << padded(VisibleText(t.name), width) << std::setw(13)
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
