#include "AuditFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "VisibleText.h"

namespace kelvane {

namespace {

constexpr std::size_t kPrintZone = 14;

std::runtime_error Failure(const std::string& what, const std::string& path, int err) {
    return std::runtime_error(what + " the audit log '" + path + "': " + std::strerror(err));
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
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) throw Failure("cannot create", path, errno);
    guard.fd = -1;
    file_.reset(f);
}

void AuditFile::writeLine(std::string_view text, const Clock& clock) {
    writeEntries(entry(text, clock));
}

std::string AuditFile::entry(std::string_view text, const Clock& clock) const {
    if (!file_) throw std::runtime_error("the audit log is not open");
    return dated((*encode_)(VisibleText(text)), clock);
}

void AuditFile::writeEntries(const std::string& entries) {
    if (!file_) throw std::runtime_error("the audit log is not open");
    put(entries);
}

void AuditFile::writeLine(std::string_view first, std::string_view second, const Clock& clock) {
    if (!file_) throw std::runtime_error("the audit log is not open");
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
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
    if (written != bytes.size() || std::fflush(file_.get()) != 0) {
        const int err = errno != 0 ? errno : EIO;
        std::clearerr(file_.get());
        throw Failure("cannot write to", path_, err);
    }
}

void AuditFile::close() noexcept { file_.reset(); }

}  // namespace kelvane
