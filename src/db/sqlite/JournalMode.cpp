#include "JournalMode.h"

#include <sys/vfs.h>

#include <strings.h>

namespace kelvane::db::detail {

bool OnNetworkFileSystem(const std::string& path) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x01021997:  // 9p
        case 0x65735546:  // FUSE
        case 0x564C:      // NCP
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x73757245:  // Coda
        case 0x00C36400:  // Ceph
        case 0x0BD00BD0:  // Lustre
        case 0x01161970:  // GFS2
        case 0x7461636F:  // OCFS2
            return true;
        default:
            return false;
    }
}

// Every save is committed on its own, or with the other saves of its transaction
// (Database::BeginTrans to CommitTrans). A committed save must survive the program being
// killed right after the commit, without the file ever being left damaged; a transaction not
// yet committed is undone whole.
//
// On a local file system the write-ahead log with synchronous=NORMAL does that: a commit is a
// write to the -wal file, which the kernel keeps when the process dies, and a torn log tail
// (a transaction cut short) is ignored on recovery. It commits many times faster than a
// rollback journal with a sync per commit. The log needs shared memory that only one machine
// sees, so on a network file system the file keeps the rollback journal (DELETE) with
// synchronous=FULL instead: the journal holds the pages as they were until the commit, and a
// journal left by a kill rolls the file back to its last commit. Closing the file switches it
// back to the rollback journal (see Connection::close).
//
// With the rollback journal a transaction that outgrows the page cache would write pages into
// the file early, which needs the file's exclusive lock until the commit: the other handle of
// a run whose source and target are one file could then not read. The cache is let grow
// instead; the caller bounds its transactions.
void ChooseJournal(sqlite3* db, bool networkFileSystem) {
    std::string mode;
    auto readMode = [](void* out, int, char** values, char**) {
        if (values[0]) *static_cast<std::string*>(out) = values[0];
        return 0;
    };
    // The handle's own file only: unqualified, the pragmas would also switch a file attached
    // to it (the source of a table copy, which is only read).
    const char* wanted =
        networkFileSystem ? "PRAGMA main.journal_mode=DELETE" : "PRAGMA main.journal_mode=WAL";
    // A failure (another program holding the file) leaves the mode as it was.
    sqlite3_exec(db, wanted, readMode, &mode, nullptr);
    const bool wal = strcasecmp(mode.c_str(), "wal") == 0;
    sqlite3_exec(db,
                 wal ? "PRAGMA main.synchronous=NORMAL"
                     : "PRAGMA main.synchronous=FULL; PRAGMA cache_spill=OFF",
                 nullptr, nullptr, nullptr);
}

}  // namespace kelvane::db::detail
