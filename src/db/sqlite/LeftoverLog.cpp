/*
 * Deals with a rollback journal or write-ahead log found beside a database file before the file is
 * used. A log with nothing in it is deleted. Any other is first tried on a copy of the file and
 * log in a temporary folder, and only when the engine finds that copy sound is the log folded into
 * the real file. Each outcome that leaves the log unsettled is thrown as an Error, so a normal
 * return means that neither log was found or that those found were dealt with.
 */
#include "LeftoverLog.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "db/Error.h"
#include "db/files/FileLock.h"
#include "db/files/RealFile.h"

namespace kelvane::db::detail {

namespace {

namespace fs = std::filesystem;

// A write-ahead log shorter than its header holds no frame.
constexpr off_t kWalHeader = 32;

std::string named(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void fail(const std::string& text, int code = 0) { throw Error(text, code); }

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Looks at the blocks free to ordinary users on the disk of the file's folder; a bare file name
// has no parent path, so the current folder is asked. A failed query counts as not full.
bool DiskFull(const std::string& path) {
    struct statvfs fs;
    const std::string folder = fs::path(path).parent_path().string();
    return ::statvfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && fs.f_bavail == 0;
}

// A temporary folder, removed with what it holds when the object goes.
class TrialFolder {
public:
    TrialFolder() {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "kelvane-log-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in the pattern, which is why the path is
        // taken from the pattern afterwards.
        if (ec || !::mkdtemp(pattern.data()))
            fail("cannot make a temporary folder to try the log on (" +
                 std::string(std::strerror(errno)) + ")");
        path_ = pattern;
    }
    TrialFolder(const TrialFolder&) = delete;
    TrialFolder& operator=(const TrialFolder&) = delete;
    ~TrialFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

void CopyBytes(const std::string& from, const std::string& to) {
    OpenFile in(from);
    // O_EXCL refuses a file that already exists, and mode 0600 keeps the copied data readable by
    // its owner only.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) fail("cannot copy " + named(from) + " (" + std::strerror(errno) + ")");
    std::vector<char> buffer(1 << 20);
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in.fd(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        // A write may take only part of the buffer, so it goes on from what is done; an
        // interrupted write leaves done as it was and is tried again.
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) err = errno;
            if (w > 0) done += w;
        }
        if (err != 0) break;
    }
    ::close(out);
    if (err == ENOSPC)
        fail("cannot try the log on a copy of the file: the disk holding " + named(to) +
             " is full. Free some space there and try again");
    if (err != 0) fail("cannot copy " + named(from) + " (" + std::strerror(err) + ")");
}

// Owns one SQLite handle. A failed open usually still yields a handle, which carries the error
// text and needs closing; closing a null one does nothing.
struct Engine {
    sqlite3* db = nullptr;
    ~Engine() { sqlite3_close_v2(db); }
    std::string text() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

void OpenKeyed(Engine& e, const std::string& path, bool keyed, const std::string& password) {
    if (sqlite3_open_v2(path.c_str(), &e.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail(named(path) + " cannot be opened (" + e.text() + ")");
    sqlite3_extended_result_codes(e.db, 1);
    // The key has to be set before the first statement reads the file. Setting it does not read
    // the file, so a wrong password shows only at a later read.
    if (keyed && sqlite3_key(e.db, password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        fail(named(path) + " cannot be opened (" + e.text() + ")");
}

// The first finding of the engine's integrity check of the copy, "ok" when it is sound.
std::string CheckWithLog(const std::string& path, const std::string& log, const std::string& ending,
                         bool keyed, const std::string& password) {
    // Declared before the engine, so that it is destroyed after it: the handle is closed before
    // the folder is removed.
    TrialFolder folder;
    const std::string copy = folder.file("trial.mdb");
    CopyBytes(path, copy);
    // The engine finds a log by its name alone, so the copy's log must be named after the copy
    // with the same ending.
    CopyBytes(log, copy + ending);
    Engine e;
    OpenKeyed(e, copy, keyed, password);
    std::string first;
    auto keepFirst = [](void* out, int, char** values, char**) {
        if (values[0] && static_cast<std::string*>(out)->empty())
            *static_cast<std::string*>(out) = values[0];
        return 0;
    };
    // A failure to run the check is returned as a finding too: the caller takes anything but "ok"
    // as a log that does not fit.
    if (sqlite3_exec(e.db, "PRAGMA integrity_check(1)", keepFirst, &first, nullptr) != SQLITE_OK)
        return e.text();
    return first;
}

// Folds the log into the file with the engine: a journal is rolled back on the first read, a
// write-ahead log is checkpointed and removed when the file leaves WAL mode.
void Fold(const std::string& path, const std::string& log, bool keyed,
          const std::string& password) {
    Engine e;
    OpenKeyed(e, path, keyed, password);
    sqlite3_busy_timeout(e.db, 2000);
    int code = SQLITE_OK;
    std::string why;
    if (sqlite3_exec(e.db, "SELECT count(*) FROM sqlite_master; PRAGMA journal_mode=DELETE",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The code and text are taken while the handle is open, since closing it loses them.
        code = sqlite3_extended_errcode(e.db);
        why = e.text();
    }
    // Closed before looking for the log, as the last connection to close may still remove it. The
    // pointer is cleared so that the destructor does not close the handle again.
    sqlite3_close_v2(e.db);
    e.db = nullptr;
    // Whether the log is gone decides success, not the code the statements returned.
    if (!Exists(log)) return;
    // The low byte of an extended code is its primary code: SQLITE_BUSY_RECOVERY is 261, and 261 &
    // 0xFF is 5, SQLITE_BUSY. The disk is asked as well, in case the engine reported the lack of
    // space under another code.
    if ((code & 0xFF) == SQLITE_FULL || DiskFull(path)) {
        fail(named(path) + " cannot take back its log " + named(log) +
                 ": the disk is full. Free some space on that disk and try again; the file and "
                 "its log are kept as they are",
             code);
    }
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) {
        fail(named(path) + " is in use by another program (its log " + named(log) +
                 " is open there). Close every program that uses the file and try again",
             code);
    }
    // The engine may have reported no error and still left the log, in which case code is 0 and
    // the reason is left out.
    fail(named(path) + " cannot take back its log " + named(log) +
             (why.empty() ? std::string() : " (" + why + ")") +
             "; the file and its log are kept as they are",
         code);
}

// Whether the log holds something the engine would fold in: a journal whose header was
// written (its first byte is not zero), a write-ahead log with a frame after its header.
bool HoldsSomething(const std::string& log, bool wal) {
    try {
        OpenFile f(log);
        if (wal) return f.size() > kWalHeader;
        unsigned char first = 0;
        // An empty journal reads 0 bytes and so counts as holding nothing, like one whose header
        // was zeroed.
        return ::pread(f.fd(), &first, 1, 0) == 1 && first != 0;
    } catch (const Error&) {
        return true;  // something other than a plain file: leave it to the engine to refuse
    }
}

}  // namespace

void SettleLeftoverLog(const std::string& path, bool keyed, const std::string& password) {
    for (const bool wal : {false, true}) {
        const std::string ending = wal ? "-wal" : "-journal";
        const std::string log = path + ending;
        if (!Exists(log)) continue;
        // Asked before the log is judged or removed, because a log that looks empty may belong to
        // a program still using the file.
        if (HeldByAnotherProcess(path)) {
            fail(named(path) + " is in use by another program (its log " + named(log) +
                     " lies beside it). Close every program that uses the file and try again",
                 SQLITE_BUSY);
        }
        if (!HoldsSomething(log, wal)) {
            // Nothing in it to fold in, and nobody holds it: stale.
            if (::unlink(log.c_str()) != 0 && errno != ENOENT)
                fail(named(path) + ": the stale log " + named(log) + " cannot be removed (" +
                     std::strerror(errno) + ")");
            // The -shm file is only an index of the log, which the engine builds again when
            // needed, so a failure to remove it is ignored.
            if (wal) ::unlink((path + "-shm").c_str());
            continue;
        }
        // The trial comes first because folding changes the real file and cannot be undone.
        const std::string finding = CheckWithLog(path, log, ending, keyed, password);
        if (finding != "ok") {
            fail(named(path) + " has the log " + named(log) +
                     " beside it, left by a program that stopped while writing to it, and the "
                     "log does not fit the file: folded in, it would damage it (" +
                     finding + "). The file and the log are left as they were",
                 kLeftoverLogDoesNotFit);
        }
        Fold(path, log, keyed, password);
    }
}

}  // namespace kelvane::db::detail
