#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kelvane::jet {

// Reads `n` bytes of the file `fd` from `at` into `out`, through short reads and interrupted
// ones; false when the file ends first or cannot be read.
inline bool ReadAt(int fd, std::uint64_t at, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace kelvane::jet
