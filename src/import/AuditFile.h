#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "LocaleEncoder.h"
#include "db/files/RealFile.h"

namespace kelvane {

// The audit log: a plain 8-bit text file in the locale's encoding, one entry per audit line,
// each followed by the date and time and two CR LF pairs. Control characters in a text (from
// the data: a key, an account, an engine's text quoting them) are written as visible escapes,
// so that no value can make or break a line. Every line reaches the file as it is
// written. Closed by close() or when destroyed.
//
// The table copy logs ahead of its commits: a batch's lines are written and synced before the
// batch is committed (sync), and taken back (truncate to the size() the log had before them)
// when they cannot all be written or the commit fails.
class AuditFile {
public:
    AuditFile() = default;
    AuditFile(AuditFile&& other) noexcept;
    AuditFile& operator=(AuditFile&& other) noexcept;
    AuditFile(const AuditFile&) = delete;
    AuditFile& operator=(const AuditFile&) = delete;
    ~AuditFile() { close(); }

    // Creates the file, or empties an existing one. Only a plain file of one name is written:
    // a symbolic link, a file with other hard links, a FIFO, a device, or one of the files in
    // `notThese` (the open databases) is refused before anything is written. Throws
    // std::runtime_error with the reason on failure.
    void open(const std::string& path, const std::vector<db::FileId>& notThese = {});
    bool isOpen() const noexcept { return fd_ >= 0; }

    // Appends `text` + the general date + CR LF CR LF. Throws std::runtime_error on failure.
    void writeLine(std::string_view text, const Clock& clock);
    // The two-item line: `first`, spaces to the next 14-character print zone, `second`,
    // then the date as writeLine does.
    void writeLine(std::string_view first, std::string_view second, const Clock& clock);

    // The bytes writeLine(text) appends, dated now, to be appended later by writeEntries: lines
    // made one by one and written together, in one write.
    std::string entry(std::string_view text, const Clock& clock) const;
    void writeEntries(const std::string& entries);

    // The bytes in the log so far.
    std::uint64_t size() const noexcept { return size_; }
    // Makes what was written so far last through a crash of the system. Throws
    // std::runtime_error on failure.
    void sync();
    // Cuts the log back to `size` bytes, the lines written after it gone. Throws
    // std::runtime_error on failure.
    void truncate(std::uint64_t size);

    // Closes the file; closing a closed log does nothing. Never throws: every line has
    // already been flushed.
    void close() noexcept;

private:
    // `entry` is already in the file's encoding; adds the date and the line breaks.
    std::string dated(std::string entry, const Clock& clock) const;
    void put(const std::string& bytes);
    // Written straight to the descriptor, with no buffer in between: what a write call has
    // taken is in the file when the program is killed, and a failed write leaves nothing
    // held back that a later one could add after a truncation.
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string path_;
    std::optional<LocaleEncoder> encode_;
    // The date text of the last second a line was dated in, made once for all its lines.
    mutable std::optional<DateTime> datedAt_;
    mutable std::string dateText_;
};

}  // namespace kelvane
