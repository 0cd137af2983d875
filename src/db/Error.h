#pragma once

#include <stdexcept>
#include <string>

namespace kelvane::db {

// The one error type of the database layer. what() is the engine's description text, the text
// that callers show or write to the audit log. It never holds a password, nor the values bound
// into a statement.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& description, int code = 0)
        : std::runtime_error(description), code_(code) {}

    // The engine's result code (an SQLite extended result code), 0 for faults that the layer
    // itself finds, or one of the layer's own codes below.
    int code() const noexcept { return code_; }
    std::string description() const { return what(); }

private:
    int code_;
};

// A log left beside the file by a program that stopped does not fit the file: folded in, it
// would damage it. The file and the log are left as they were.
inline constexpr int kLeftoverLogDoesNotFit = -1;

}  // namespace kelvane::db
