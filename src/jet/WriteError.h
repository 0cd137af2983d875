#pragma once

#include <stdexcept>
#include <string>

namespace kelvane::jet {

// A change to an Access file that cannot be made: the disk refused a write, the file would
// outgrow its format, or a row or key does not fit. The text says what, in words for the
// operator, without the file's name. Thrown before the change when it is known in advance.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kelvane::jet
