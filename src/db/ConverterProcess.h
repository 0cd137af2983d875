#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane::db::detail {

// What the converter may use before it is stopped.
struct ConverterLimits {
    std::chrono::seconds time;
    std::size_t memoryBytes;
};

// The limits for converting a file of `fileBytes`: a minute, and a second more for each
// megabyte; 2 GiB of address space.
ConverterLimits ConverterLimitsFor(std::uintmax_t fileBytes);

// Whether a process may be held to `ConverterLimits::memoryBytes` of address space: not in a
// sanitizer's build, which reserves terabytes of it.
bool CanLimitAddressSpace() noexcept;

// The kelvane-convert program: the one beside the running program, else the one built with
// it. Empty when there is none.
std::string ConverterProgram();

// Runs kelvane-convert on the Access file `jetPath` to write the new Kelvane file `newPath`,
// in a child process held to `limits`, the password passed through a pipe (never on the
// command line or in the environment, which is ChildEnvironment's: no secret of this program). A failure, a crash or a hang of the reader becomes an
// Error naming `jetPath`: "'X' could not be read as an Access database: ...", or the wrong
// password text.
void RunConverter(const std::string& jetPath, const std::string& newPath,
                  const std::string& password, const ConverterLimits& limits);

}  // namespace kelvane::db::detail
