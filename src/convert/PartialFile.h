#pragma once

#include <string>

namespace kelvane::convert {

// A new file written under a temporary name beside its final name ("NAME.part-XXXXXX") and
// given that name only when it is whole, so that a conversion stopped or failed halfway never
// leaves a damaged file under the name asked for. While it is written, the temporary file is
// locked (flock): one whose lock is free was left by a conversion that was killed, and the
// next conversion to the same name removes it.
class PartialFile {
public:
    // Removes stale temporary files of `finalPath` and creates a new one. Throws
    // std::runtime_error when `finalPath` exists or its folder cannot take a file.
    explicit PartialFile(std::string finalPath);
    // Removes the temporary file (and what the engine put beside it) unless it was kept.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Where the file is written.
    const std::string& path() const noexcept { return path_; }
    // Syncs the file, gives it its final name (never replacing a file that took the name
    // meanwhile) and syncs the folder. Throws std::runtime_error.
    void keep();

private:
    std::string finalPath_;
    std::string path_;
    int fd_ = -1;  // holds the lock
    bool kept_ = false;
};

// Removes the temporary file being written now, if any. Only async-signal-safe calls: for a
// signal or a limit that ends the program before the file is whole.
void RemovePartialFile() noexcept;

}  // namespace kelvane::convert
