#pragma once

#include <stdexcept>
#include <string>

namespace kelvane::jet {

// An Access file that cannot be read: damaged, of a kind not read, or refused. The text says
// what is wrong in words for the operator, without the file's name.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kelvane::jet
