#pragma once

#include <cstdio>
#include <memory>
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
class AuditFile {
public:
    AuditFile() = default;
    AuditFile(AuditFile&&) noexcept = default;
    AuditFile& operator=(AuditFile&&) noexcept = default;

    // Creates the file, or empties an existing one. Only a plain file of one name is written:
    // a symbolic link, a file with other hard links, a FIFO, a device, or one of the files in
    // `notThese` (the open databases) is refused before anything is written. Throws
    // std::runtime_error with the reason on failure.
    void open(const std::string& path, const std::vector<db::FileId>& notThese = {});
    bool isOpen() const noexcept { return file_ != nullptr; }

    // Appends `text` + the general date + CR LF CR LF. Throws std::runtime_error on failure.
    void writeLine(std::string_view text, const Clock& clock);
    // The two-item line: `first`, spaces to the next 14-character print zone, `second`,
    // then the date as writeLine does.
    void writeLine(std::string_view first, std::string_view second, const Clock& clock);

    // The bytes writeLine(text) appends, dated now, to be appended later by writeEntries: lines
    // made one by one and written together, in one write.
    std::string entry(std::string_view text, const Clock& clock) const;
    void writeEntries(const std::string& entries);

    // Closes the file; closing a closed log does nothing. Never throws: every line has
    // already been flushed.
    void close() noexcept;

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // `entry` is already in the file's encoding; adds the date and the line breaks.
    std::string dated(std::string entry, const Clock& clock) const;
    void put(const std::string& bytes);
    std::unique_ptr<std::FILE, Closer> file_;
    std::string path_;
    std::optional<LocaleEncoder> encode_;
    // The date text of the last second a line was dated in, made once for all its lines.
    mutable std::optional<DateTime> datedAt_;
    mutable std::string dateText_;
};

}  // namespace kelvane
