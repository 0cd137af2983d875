/*
 * Creates, recognises and removes the lock file beside an Access database. The constructor tries
 * to make the file; if one exists, it reads it and either takes it over as a leftover or refuses,
 * naming the computers listed. It then locks the file and writes its own entry. The descriptor
 * carries the lock, and a separate registration lets a signal handler delete the file.
 */
#include "AccessLockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "db/Error.h"

namespace kelvane::db::detail {

namespace {

constexpr std::size_t kEntry = 64;
constexpr std::size_t kNameField = 32;
// Jet's default user, the one a database without user-level security is opened as.
constexpr const char* kUser = "Admin";

std::string named(const std::string& path) { return "'" + path + "'"; }

// The one entry Kelvane writes.
std::string OwnEntry() {
    // Zero-filled to the full 64 bytes and overwritten in place: a computer named DESK takes bytes
    // 0 to 3, Admin bytes 32 to 36.
    std::string entry(kEntry, '\0');
    const std::string computer = AccessLockFile::ComputerName();
    entry.replace(0, computer.size(), computer);
    entry.replace(kNameField, std::strlen(kUser), kUser);
    return entry;
}

// A read error ends the reading as the end of the file does, with what was read so far.
std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
        if (out.size() > (std::size_t{1} << 20)) break;  // larger than any lock file
    }
    return out;
}

// Whether another open of the file (another process, or another open here) holds a lock on it.
bool HeldElsewhere(int fd) {
    // Start and length stay zero, which covers the whole file however long it grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool Lock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace

// Only the last extension changes: a.b.mdb gives a.b.ldb, while a.mdb and a.accdb share a.ldb.
std::string AccessLockFile::PathFor(const std::string& path) {
    std::filesystem::path p(path);
    p.replace_extension(".ldb");
    return p.string();
}

std::string AccessLockFile::ComputerName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "KELVANE";
    std::string name(host);
    // The short name, as Windows names a computer.
    if (const auto dot = name.find('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    // At most 31 characters, so that a zero byte still ends the name in its 32-byte field.
    if (name.size() > kNameField - 1) name.resize(kNameField - 1);
    return name;
}

std::vector<std::string> AccessLockFile::ComputersIn(const std::string& bytes) {
    std::vector<std::string> names;
    // An entry counts once its name field is whole: 96 bytes hold entries at 0 and 64, while 95
    // hold only the first.
    for (std::size_t at = 0; at + kNameField <= bytes.size(); at += kEntry) {
        std::string name = bytes.substr(at, kNameField);
        name.resize(std::strlen(name.c_str()));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        bool shown = !name.empty();
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                c = '?';
        // Compared after unprintable bytes became question marks, so a name is listed once as it
        // is displayed.
        for (const std::string& seen : names) shown = shown && seen != name;
        if (shown) names.push_back(name);
    }
    return names;
}

AccessLockFile::AccessLockFile(const std::string& database) : path_(PathFor(database)) {
    const std::string entry = OwnEntry();
    {
        const EndingSignalsHeld held;
        fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd_.get() >= 0) removedAtStop_.emplace(path_);
    }
    if (fd_.get() < 0 && errno == EEXIST) {
        struct stat st;
        Fd found(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        const bool plain =
            found.get() >= 0 && ::fstat(found.get(), &st) == 0 && S_ISREG(st.st_mode);
        const std::string bytes = plain ? ReadAll(found.get()) : std::string();
        // All bytes must match: an empty file, or one with a second entry, is refused.
        if (plain && !HeldElsewhere(found.get()) && bytes == entry) {
            // Kelvane's own, from a run on this computer that was stopped: taken over.
            fd_ = std::move(found);
            removedAtStop_.emplace(path_);
        } else {
            const std::vector<std::string> computers = ComputersIn(bytes);
            throw Error(
                named(database) + " is in use by another program: the lock file " + named(path_) +
                " that Access keeps while it has the database open lies beside it" +
                (computers.empty()
                     ? std::string()
                     : " (it names the computer" + std::string(computers.size() > 1 ? "s " : " ") +
                           Listed(computers) + ")") +
                ". Close the database in Access, and every other program that uses it, and try "
                "again. A lock file that stays when no computer has the database open is stale "
                "(left by a program that stopped without closing it): delete it, then try again");
        }
    }
    if (fd_.get() < 0)
        throw Error(named(database) + ": its lock file " + named(path_) + " cannot be made (" +
                    std::strerror(errno) + ")");
    // A live run's entry and a leftover's read the same; this lock is what HeldElsewhere() in
    // another run goes by to tell them apart.
    if (!Lock(fd_.get())) {
        remove();
        throw Error(named(database) + " is in use by another program (its lock file " +
                    named(path_) + " is held)");
    }
    if (::ftruncate(fd_.get(), 0) != 0 ||
        ::pwrite(fd_.get(), entry.data(), entry.size(), 0) != static_cast<ssize_t>(entry.size())) {
        // Saved before remove(), whose unlink may change errno. remove() is called by hand because
        // the destructor does not run when the constructor throws.
        const int err = errno;
        remove();
        throw Error(named(database) + ": its lock file " + named(path_) + " cannot be written (" +
                    std::strerror(err) + ")");
    }
}

AccessLockFile::~AccessLockFile() {
    if (fd_.get() >= 0) remove();
}

void AccessLockFile::remove() noexcept {
    // The descriptor is still open here, so the lock lasts until after the name is gone, and no
    // other run takes over a file about to vanish.
    removedAtStop_.reset();
    ::unlink(path_.c_str());
}

}  // namespace kelvane::db::detail
