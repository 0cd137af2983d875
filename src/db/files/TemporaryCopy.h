#pragma once

#include <string>

namespace kelvane::db::detail {

// A private folder (mode 0700) in the system's temporary folder holding one file, removed with
// everything in it (the file and the engine's journal or log beside it) when the object goes.
// The folder is locked (flock, shared) while it lives: one of this user's that is unlocked and has
// not changed for a minute was left by a program killed outright, and the next copy removes it
// (only a folder with the mark every copy's folder gets).
class TemporaryCopy {
public:
    // Made in every copy's folder before anything else: a folder is only ever removed as a
    // leftover when it holds this file, so that a folder of the user's that merely has a name
    // of the same shape is never touched.
    static constexpr const char* kMarker = ".kelvane-copy";

    // `fileName` is the name the file gets inside the folder. Throws Error.
    explicit TemporaryCopy(const std::string& fileName);
    ~TemporaryCopy();
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    const std::string& file() const noexcept { return file_; }
    const std::string& folder() const noexcept { return folder_; }

private:
    std::string folder_;
    std::string file_;
    int lock_ = -1;
};

}  // namespace kelvane::db::detail
