/*
 * Writes a journal of old page images, puts it back and removes it, so that a file caught in the
 * middle of a commit returns to its earlier state. The constructor syncs the images before it sets
 * the seal and syncs again, and only after it returns may the caller change the file. restore()
 * puts the images back through descriptors still open in the same run; SettleJetJournal() does so
 * in a later run, and first checks the seal, checksums, sizes and the file's identity. Both write
 * whole pages at fixed positions, so putting back that was broken off can be done again from the
 * start.
 */
#include "PageJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "db/Error.h"
#include "db/StopHook.h"
#include "db/files/SyncFolder.h"

namespace kelvane::db::detail {

namespace {

constexpr char kMarker[8] = {'K', 'V', 'J', 'E', 'T', 'J', 'N', 'L'};
// Version 1 summed its bytes one at a time; version 2, written now, eight at a time. A journal
// of either is put back.
constexpr std::uint32_t kVersion = 2;
// marker, version, page size, page count, images, first-page checksum, the file's device and
// inode, header checksum, seal
constexpr std::size_t kSealAt = 8 + 4 + 4 + 4 + 4 + 8 + 8 + 8 + 8;
// The seal is at offset 56 and the header takes 64 bytes, the seven after the seal being zero. The
// fields before it start at 8 (version), 12 (page size), 16 (page count), 20 (images), 24
// (first-page checksum), 32 (device), 40 (inode) and 48 (header checksum). restore() and
// SettleJetJournal() read them by these numbers, so a change of layout must be made there too.
constexpr std::size_t kHeaderSize = kSealAt + 8;
constexpr std::uint8_t kSealed = 0x5A;

std::string named(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void fail(const std::string& text, int code = 0) { throw Error(text, code); }

std::string reason(int err) { return std::strerror(err); }

constexpr std::uint64_t kChecksumStart = 0xcbf29ce484222325ull;

// FNV-1a over the bytes, continued from `h`: one byte a step (version 1), or eight bytes a
// step with their high bits folded down, the last few one at a time (version 2).
std::uint64_t Checksum(std::uint32_t version, std::span<const std::uint8_t> bytes,
                       std::uint64_t h = kChecksumStart) {
    std::size_t i = 0;
    if (version >= 2) {
        // For 20 bytes this takes two steps of eight and leaves four to the loop below. A page
        // number of four bytes is summed by that loop alone, in either version.
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            h ^= word;
            h *= 0x100000001b3ull;
            // Multiplying carries bits upwards only; without this fold the high half of a word
            // would never reach the low half of the sum.
            h ^= h >> 32;
        }
    }
    for (; i < bytes.size(); ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Lowest byte first whatever the machine: 4096 (0x1000) is stored as 00 10 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t Get32(const std::uint8_t* p) {
    // The top byte is widened to unsigned before the shift, since a value of 128 or more would
    // otherwise run into the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const std::uint8_t* p) {
    return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// Reads exactly `n` bytes at `at`; false when the file ends first.
bool ReadAt(int fd, std::uint8_t* out, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, at);
        // A signal is no failure, and a short read only moves the position on: the loop ends when
        // all `n` bytes are there, at the end of the file or on a real error.
        if (got < 0 && errno == EINTR) continue;
        // Not an Error: the caller adds which file it was and what that means.
        if (got < 0) throw std::system_error(errno, std::generic_category());
        if (got == 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

// Writes all of `bytes` at `at`; the errno of a failure, 0 when written.
int WriteAt(int fd, std::span<const std::uint8_t> bytes, off_t at) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, n, at);
        if (put < 0 && errno == EINTR) continue;
        // Returned rather than thrown, so that callers can tell a full disk (ENOSPC) from other
        // failures.
        if (put < 0) return errno;
        p += put;
        n -= static_cast<std::size_t>(put);
        at += put;
    }
    return 0;
}

// An advisory lock of this open file description on the whole journal: taken while a commit
// writes it, tested by a program that finds it.
bool LockJournal(int fd, short type, bool test) {
    // Zeroed start and length mean the whole file, however far it grows; open file description
    // locks also require the zeroed l_pid.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (test) {
        // The kernel overwrites `lock` with a lock that stands in the way, or sets its type to
        // F_UNLCK when there is none. Nothing is taken by the test.
        if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
        return lock.l_type != F_UNLCK;
    }
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Which file the journal was written for: a file put back from a backup, or another file, has
// another identity.
std::uint64_t DeviceOf(int file) {
    struct stat st;
    return ::fstat(file, &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}
std::uint64_t InodeOf(int file) {
    struct stat st;
    return ::fstat(file, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

std::uint64_t FirstPageChecksum(std::uint32_t version, int file, std::uint32_t pageSize) {
    std::vector<std::uint8_t> first(pageSize);
    // A file shorter than one page gets 0 in place of a checksum.
    if (!ReadAt(file, first.data(), first.size(), 0)) return 0;
    return Checksum(version, first);
}

}  // namespace

std::string PageJournal::PathFor(const std::string& path) { return path + "-journal"; }

PageJournal::PageJournal(const std::string& path, int file, std::uint32_t pageSize,
                         std::uint32_t pageCount, const std::vector<std::uint32_t>& pages)
    : path_(path), journal_(PathFor(path)), file_(file) {
    // Truncates a journal already there, so a leftover one must have been settled before a commit
    // gets this far. The mode keeps other users from reading the old pages.
    fd_.reset(::open(journal_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd_.get() < 0)
        fail(named(path) + ": its journal " + named(journal_) + " cannot be made (" +
             reason(errno) + ")");
    LockJournal(fd_.get(), F_WRLCK, false);
    // Used for failures before the constructor ends: the database file is still unchanged then, so
    // the journal can go.
    auto failed = [&](int err) {
        ::unlink(journal_.c_str());
        removed_ = true;
        if (err == ENOSPC)
            fail(named(path) + ": the journal " + named(journal_) +
                 " cannot be written: the disk is full. Free some space there and try again");
        fail(named(path) + ": the journal " + named(journal_) + " cannot be written (" +
             reason(err) + ")");
    };

    std::vector<std::uint8_t> out(kMarker, kMarker + sizeof kMarker);
    Put32(out, kVersion);
    Put32(out, pageSize);
    Put32(out, pageCount);
    Put32(out, static_cast<std::uint32_t>(pages.size()));
    try {
        Put64(out, FirstPageChecksum(kVersion, file, pageSize));
    } catch (const std::system_error& e) {
        failed(e.code().value());
    }
    Put64(out, DeviceOf(file));
    Put64(out, InodeOf(file));
    // Covers the 48 bytes before it. The seal stays outside, as it is set later without rewriting
    // the header.
    Put64(out, Checksum(kVersion, out));
    out.resize(kHeaderSize, 0);  // the seal, not yet set
    // The images go out a run of them at a time: the journal of a large transaction is not
    // held in memory whole beside the transaction's own pages.
    constexpr std::size_t kImagesPerWrite = 64;
    off_t written = 0;
    auto writeOut = [&] {
        if (int err = WriteAt(fd_.get(), out, written)) failed(err);
        written += static_cast<off_t>(out.size());
        out.clear();
    };
    std::vector<std::uint8_t> image(pageSize);
    for (const std::uint32_t n : pages) {
        // With 4096-byte pages an image record takes 4 + 4096 + 8 = 4108 bytes, so a run goes out
        // at about 257 KB.
        if (out.size() >= kImagesPerWrite * (pageSize + 12)) writeOut();
        try {
            // The image is read from the file itself, so this must happen before the commit writes
            // the page. A page that ends early is reported as an I/O error.
            if (!ReadAt(file, image.data(), pageSize, static_cast<off_t>(n) * pageSize))
                failed(EIO);
        } catch (const std::system_error& e) {
            failed(e.code().value());
        }
        std::vector<std::uint8_t> number;
        Put32(number, n);
        out.insert(out.end(), number.begin(), number.end());
        out.insert(out.end(), image.begin(), image.end());
        // The sum runs over the number first and then the image, so a damaged page number is found
        // as surely as damaged bytes.
        Put64(out, Checksum(kVersion, image, Checksum(kVersion, number)));
    }
    writeOut();
    // Without this sync the disk could take the seal before the images, and a crash would leave a
    // sealed journal with parts missing.
    if (::fdatasync(fd_.get()) != 0) failed(errno);
    StopHook("journal-unsealed");
    const std::uint8_t seal[1] = {kSealed};
    if (int err = WriteAt(fd_.get(), seal, kSealAt)) failed(err);
    if (::fdatasync(fd_.get()) != 0) failed(errno);
    // The journal's name must be on disk before the file changes, or a crash could lose it.
    SyncFolderOf(journal_);
    StopHook("journal-written");
}

// Does not unlink the journal: after a failed restore() it has to stay for the next open.
PageJournal::~PageJournal() = default;

void PageJournal::restore() {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0)
        fail(named(journal_) + " cannot be read (" + reason(errno) + ")");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    if (!ReadAt(fd_.get(), bytes.data(), bytes.size(), 0))
        fail(named(journal_) + " cannot be read back");
    // The fields and images are used unchecked, as this same object wrote them; SettleJetJournal()
    // is the one that checks.
    const std::uint32_t pageSize = Get32(&bytes[12]);
    const std::uint32_t pageCount = Get32(&bytes[16]);
    const std::uint32_t images = Get32(&bytes[20]);
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < images; ++i, at += pageSize + 12) {
        const std::uint32_t n = Get32(&bytes[at]);
        if (int err = WriteAt(file_, std::span(&bytes[at + 4], pageSize),
                              static_cast<off_t>(n) * pageSize))
            fail(named(path_) + " cannot be put back as it was (" + reason(err) +
                 "); its journal " + named(journal_) +
                 " is kept and puts it back when it is next "
                 "opened");
    }
    // Cuts off the pages the commit added: a file grown from 100 to 103 pages goes back to 100.
    // The sync has to succeed before the caller removes the journal.
    if (::ftruncate(file_, static_cast<off_t>(pageCount) * pageSize) != 0 ||
        ::fdatasync(file_) != 0)
        fail(named(path_) + " cannot be put back as it was (" + reason(errno) + "); its journal " +
             named(journal_) +
             " is kept and puts it back when it is next "
             "opened");
}

void PageJournal::remove() {
    if (removed_) return;
    // A journal that is already gone is the result wanted, so ENOENT passes.
    if (::unlink(journal_.c_str()) != 0 && errno != ENOENT)
        fail(named(path_) + ": its journal " + named(journal_) + " cannot be removed (" +
             reason(errno) + ")");
    removed_ = true;
    SyncFolderOf(journal_);
}

void SettleJetJournal(const std::string& path) {
    const std::string journal = PageJournal::PathFor(path);
    struct stat st;
    // lstat does not follow a symbolic link, so a link under the journal's name is refused below
    // as no journal file.
    if (::lstat(journal.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode))
        fail(named(path) + " has " + named(journal) +
             " beside it, which is not a journal file. Move it away and try again");
    Fd fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail(named(path) + ": its journal " + named(journal) + " cannot be read (" + reason(errno) +
             ")");
    // Asked before the contents are looked at, because a journal still being written has no seal
    // yet and would be taken for a stale one.
    if (LockJournal(fd.get(), F_WRLCK, true))
        fail(named(path) + " is in use by another program (its journal " + named(journal) +
             " is being written). Close every program that uses the file and try again");
    auto stale = [&] {
        if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
            fail(named(path) + ": the stale journal " + named(journal) + " cannot be removed (" +
                 reason(errno) + ")");
        SyncFolderOf(journal);
    };
    auto doesNotFit = [&](const std::string& why) {
        fail(named(path) + " has the journal " + named(journal) +
                 " beside it, left by a program that stopped while writing to it, and the "
                 "journal does not fit the file: put back, it would damage it (" +
                 why + "). The file and the journal are left as they were",
             kLeftoverLogDoesNotFit);
    };

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    try {
        if (!ReadAt(fd.get(), bytes.data(), bytes.size(), 0)) bytes.clear();
    } catch (const std::system_error& e) {
        fail(named(path) + ": its journal " + named(journal) + " cannot be read (" +
             reason(e.code().value()) + ")");
    }
    // Unsealed: written no further than its images, so the file was never touched.
    if (bytes.size() < kHeaderSize || bytes[kSealAt] != kSealed) return stale();
    if (!std::equal(kMarker, kMarker + sizeof kMarker, bytes.begin()))
        doesNotFit("it is not a journal of this program");
    const std::uint32_t version = Get32(&bytes[8]);
    if (version < 1 || version > kVersion) doesNotFit("it is of an unknown kind");
    if (Checksum(version, std::span(bytes.data(), kSealAt - 8)) != Get64(&bytes[kSealAt - 8]))
        doesNotFit("its header is damaged");
    const std::uint32_t pageSize = Get32(&bytes[12]);
    const std::uint32_t pageCount = Get32(&bytes[16]);
    const std::uint32_t images = Get32(&bytes[20]);
    if (pageSize != 2048 && pageSize != 4096) doesNotFit("it is of an unknown kind");
    // Together with the header's length this bounds the reads below: three images of 4096 bytes
    // need exactly 64 + 3 * 4108 = 12,388 bytes.
    if (bytes.size() != kHeaderSize + static_cast<std::size_t>(images) * (pageSize + 12))
        doesNotFit("it is cut short or too long");
    // Every image is checked before the file is opened for writing, so a damaged last image cannot
    // leave the file half put back.
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < images; ++i, at += pageSize + 12) {
        const std::span<const std::uint8_t> number(&bytes[at], 4);
        const std::span<const std::uint8_t> image(&bytes[at + 4], pageSize);
        if (Checksum(version, image, Checksum(version, number)) != Get64(&bytes[at + 4 + pageSize]))
            doesNotFit("the old image of page " + std::to_string(Get32(&bytes[at])) +
                       " is damaged");
        // Page 0 is never written by a transaction, and pages from the old count on are cut off,
        // so neither has an image in a sound journal.
        if (Get32(&bytes[at]) == 0 || Get32(&bytes[at]) >= pageCount)
            doesNotFit("it names page " + std::to_string(Get32(&bytes[at])) +
                       ", which the file did not have");
    }

    Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (file.get() < 0)
        fail(named(path) + " cannot be opened to put its journal " + named(journal) + " back (" +
             reason(errno) + ")");
    struct stat fileStat;
    // A commit only grows the file, so one stopped half-way is at least as long as before; a
    // longer file is expected and cut below.
    if (::fstat(file.get(), &fileStat) != 0 ||
        fileStat.st_size < static_cast<off_t>(pageCount) * pageSize)
        doesNotFit("the file is shorter than it was");
    std::uint64_t first = 0;
    try {
        first = FirstPageChecksum(version, file.get(), pageSize);
    } catch (const std::system_error&) {
    }
    // The first page may be compared even after a partial commit, as commits do not change it.
    // Device and inode tell apart a copy whose first page is the same.
    if (first != Get64(&bytes[24]) || DeviceOf(file.get()) != Get64(&bytes[32]) ||
        InodeOf(file.get()) != Get64(&bytes[40]))
        doesNotFit("it was written for another file");

    at = kHeaderSize;
    for (std::uint32_t i = 0; i < images; ++i, at += pageSize + 12) {
        if (int err = WriteAt(file.get(), std::span(&bytes[at + 4], pageSize),
                              static_cast<off_t>(Get32(&bytes[at])) * pageSize)) {
            if (err == ENOSPC)
                fail(named(path) + " cannot take back its journal " + named(journal) +
                     ": the disk is full. Free some space on that disk and try again; the file "
                     "and its journal are kept as they are");
            fail(named(path) + " cannot take back its journal " + named(journal) + " (" +
                 reason(err) + "); the file and its journal are kept as they are");
        }
    }
    // The length and the images must be on disk before the journal is removed; a crash earlier
    // finds it still sealed and starts again.
    if (::ftruncate(file.get(), static_cast<off_t>(pageCount) * pageSize) != 0 ||
        ::fdatasync(file.get()) != 0)
        fail(named(path) + " cannot take back its journal " + named(journal) + " (" +
             reason(errno) + "); the file and its journal are kept as they are");
    stale();
}

}  // namespace kelvane::db::detail
