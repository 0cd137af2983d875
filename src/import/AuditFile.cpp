#include "AuditFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "VisibleText.h"

namespace kelvane {

namespace {

constexpr std::size_t kPrintZone = 14;

std::runtime_error Failure(const std::string& what, const std::string& path, int err) {
    // No room is said in plain words: the operator's fix is to free the log's disk.
    const bool noRoom = err == ENOSPC || err == EDQUOT || err == EFBIG;
    return std::runtime_error(what + " the audit log '" + path + "': " +
                              (noRoom ? std::string("its disk is full (") + std::strerror(err) + ")"
                                      : std::string(std::strerror(err))));
}

std::runtime_error Refusal(const std::string& path, const std::string& why) {
    return std::runtime_error("the audit log '" + path + "' is not written: " + why +
                              ". Remove it or move it away and run the import again");
}

}  // namespace

void AuditFile::open(const std::string& path, const std::vector<db::FileId>& notThese) {
    close();
    path_ = path;
    datedAt_.reset();
    // The character set is taken when the log is opened; texts arrive as UTF-8.
    encode_.emplace();
    // Not truncated on opening: what the name turns out to be is checked first. No link is
    // followed, and a FIFO or device does not keep the open waiting.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (errno == ELOOP) throw Refusal(path, "it is a symbolic link");
        if (errno == ENXIO) throw Refusal(path, "it is not a plain file");
        throw Failure("cannot create", path, errno);
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } guard{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) throw Failure("cannot create", path, errno);
    if (!S_ISREG(st.st_mode)) throw Refusal(path, "it is not a plain file");
    if (st.st_nlink != 1) throw Refusal(path, "it is a hard link to another file");
    for (const auto& id : notThese) {
        if (id == db::FileId{st.st_dev, st.st_ino})
            throw Refusal(path, "it is one of the database files");
    }
    if (::ftruncate(fd, 0) != 0) throw Failure("cannot empty", path, errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = guard.fd;
    guard.fd = -1;
    size_ = 0;
}

AuditFile::AuditFile(AuditFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      path_(std::move(other.path_)),
      encode_(std::move(other.encode_)),
      datedAt_(other.datedAt_),
      dateText_(std::move(other.dateText_)) {}

AuditFile& AuditFile::operator=(AuditFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        path_ = std::move(other.path_);
        encode_ = std::move(other.encode_);
        datedAt_ = other.datedAt_;
        dateText_ = std::move(other.dateText_);
    }
    return *this;
}

void AuditFile::writeLine(std::string_view text, const Clock& clock) {
    writeEntries(entry(text, clock));
}

std::string AuditFile::entry(std::string_view text, const Clock& clock) const {
    if (fd_ < 0) throw std::runtime_error("the audit log is not open");
    return dated((*encode_)(VisibleText(text)), clock);
}

void AuditFile::writeEntries(const std::string& entries) {
    if (fd_ < 0) throw std::runtime_error("the audit log is not open");
    put(entries);
}

void AuditFile::writeLine(std::string_view first, std::string_view second, const Clock& clock) {
    if (fd_ < 0) throw std::runtime_error("the audit log is not open");
    const std::string shown = VisibleText(first);
    std::string entry = (*encode_)(shown);
    entry.append(kPrintZone - CharacterCount(shown) % kPrintZone, ' ');
    entry += (*encode_)(VisibleText(second));
    put(dated(std::move(entry), clock));
}

std::string AuditFile::dated(std::string entry, const Clock& clock) const {
    const DateTime now = clock.now();
    const auto same = [](const DateTime& a, const DateTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
               a.minute == b.minute && a.second == b.second;
    };
    if (!datedAt_ || !same(*datedAt_, now)) {
        // The C library gives the date and time in the locale's own encoding already.
        dateText_ = GeneralDate(clock, now);
        datedAt_ = now;
    }
    entry += dateText_;
    entry += "\r\n\r\n";
    return entry;
}

void AuditFile::put(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            // The part that went in is taken out again, so that the log never ends in the
            // middle of a line; a cut that fails too leaves it counted, for a truncation to
            // an earlier size.
            if (done > 0 && (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 ||
                             ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0))
                size_ += done;
            throw Failure("cannot write to", path_, err);
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += done;
}

void AuditFile::sync() {
    if (fd_ < 0) throw std::runtime_error("the audit log is not open");
    if (::fdatasync(fd_) != 0) throw Failure("cannot write to", path_, errno);
}

void AuditFile::truncate(std::uint64_t size) {
    if (fd_ < 0) throw std::runtime_error("the audit log is not open");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
        throw Failure("cannot cut back", path_, errno);
    size_ = size;
}

void AuditFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kelvane
