/*
 * Makes a new, uniquely named temporary folder and works out a file path inside it, without
 * creating the file. Destroying the object removes the folder and its contents.
 */
#include "TemporaryCopy.h"

#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "Error.h"

namespace kelvane::db::detail {

TemporaryCopy::TemporaryCopy(const std::string& fileName) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) throw Error("No temporary folder for a converted copy (" + ec.message() + ")");
    std::string pattern = (base / "kelvane-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw Error("Cannot make a temporary folder in '" + base.string() + "' (" +
                    strerror(errno) + ")");
    folder_ = buf.data();
    file_ = (std::filesystem::path(folder_) / fileName).string();
}

TemporaryCopy::~TemporaryCopy() {
    std::error_code ec;
    // The error_code form reports file system errors without throwing from the destructor.
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace kelvane::db::detail
