#include "TemporaryCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "db/Error.h"

namespace kelvane::db::detail {

namespace {

constexpr std::string_view kPrefix = "kelvane-copy-";
constexpr std::size_t kRandomPart = 6;  // mkdtemp's XXXXXX
// How long a folder whose lock is free must have stayed unchanged to be taken for a killed
// program's: far longer than the moment between a folder's making and its lock.
constexpr auto kStaleAfter = std::chrono::minutes(1);

// Copies' folders in `base` left by a program that was killed before it could remove its own.
void removeStaleFolders(const std::filesystem::path& base) {
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != kPrefix.size() + kRandomPart ||
            name.substr(0, kPrefix.size()) != kPrefix)
            continue;
        const int fd =
            ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        struct stat marker;
        const bool old = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                         std::chrono::system_clock::from_time_t(st.st_mtime) + kStaleAfter < now &&
                         ::fstatat(fd, TemporaryCopy::kMarker, &marker, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(marker.st_mode);
        if (old && ::flock(fd, LOCK_EX | LOCK_NB) == 0) stale.emplace_back(name);
        ::close(fd);
    }
    ::closedir(dir);
    std::error_code ec;
    for (const std::string& name : stale) std::filesystem::remove_all(base / name, ec);
}

}  // namespace

TemporaryCopy::TemporaryCopy(const std::string& fileName) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) throw Error("No temporary folder for a converted copy (" + ec.message() + ")");
    removeStaleFolders(base);
    std::string pattern = (base / (std::string(kPrefix) + "XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw Error("Cannot make a temporary folder in '" + base.string() + "' (" +
                    strerror(errno) + ")");
    folder_ = buf.data();
    const int marker = ::open((std::filesystem::path(folder_) / TemporaryCopy::kMarker).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (marker >= 0) ::close(marker);
    file_ = (std::filesystem::path(folder_) / fileName).string();
    lock_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Shared: the converter locks the folder too while it makes its file in it.
    if (lock_ >= 0) ::flock(lock_, LOCK_SH);
}

TemporaryCopy::~TemporaryCopy() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    if (lock_ >= 0) ::close(lock_);
}

}  // namespace kelvane::db::detail
