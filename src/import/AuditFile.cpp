#include "AuditFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvane {

namespace {

constexpr std::size_t kPrintZone = 14;

std::runtime_error Failure(const std::string& what, const std::string& path, int err) {
    return std::runtime_error(what + " the audit log '" + path + "': " + std::strerror(err));
}

}  // namespace

void AuditFile::open(const std::string& path) {
    close();
    path_ = path;
    datedAt_.reset();
    // The character set is taken when the log is opened; texts arrive as UTF-8.
    encode_.emplace();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw Failure("cannot create", path, errno);
    file_.reset(f);
}

void AuditFile::writeLine(std::string_view text, const Clock& clock) {
    writeEntries(entry(text, clock));
}

std::string AuditFile::entry(std::string_view text, const Clock& clock) const {
    if (!file_) throw std::runtime_error("the audit log is not open");
    return dated((*encode_)(text), clock);
}

void AuditFile::writeEntries(const std::string& entries) {
    if (!file_) throw std::runtime_error("the audit log is not open");
    put(entries);
}

void AuditFile::writeLine(std::string_view first, std::string_view second, const Clock& clock) {
    if (!file_) throw std::runtime_error("the audit log is not open");
    std::string entry = (*encode_)(first);
    entry.append(kPrintZone - CharacterCount(first) % kPrintZone, ' ');
    entry += (*encode_)(second);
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
