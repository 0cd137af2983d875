/*
 * Keeps the running totals of a conversion and shows them to a person at a terminal: the callback
 * from tableDone() adds up each finished table, and wrote() reads the sums, so it belongs after
 * the conversion.
 */
#pragma once

#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "ConvertJet.h"

namespace kelvane::convert {

// Prints a progress line per table when the output is a terminal, and the closing line.
class Progress {
public:
    Progress() : terminal_(::isatty(STDOUT_FILENO)) {}
    TableDone tableDone() {
        // The callback holds this object's address, so the Progress must outlive it and stay where
        // it is.
        return [this](const std::string& table, std::size_t position, std::size_t count,
                      std::uint64_t rows) {
            total_ += rows;
            tables_ = count;
            if (terminal_)
                std::cout << "Table " << position << " of " << count << ": " << table << ", "
                          << rows << (rows == 1 ? " row" : " rows") << std::endl;
        };
    }
    void wrote(const std::string& where) const {
        if (terminal_)
            std::cout << "Wrote " << tables_ << (tables_ == 1 ? " table, " : " tables, ") << total_
                      << (total_ == 1 ? " row" : " rows") << " to " << where << "." << std::endl;
    }

private:
    bool terminal_;
    std::uint64_t total_ = 0;
    std::size_t tables_ = 0;
};

}  // namespace kelvane::convert
