#include "ServerBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "AdvisoryLock.h"
#include "LockWait.h"
#include "PgSession.h"
#include "ServerName.h"
#include "ServerTool.h"
#include "db/Error.h"
#include "db/files/Fd.h"
#include "db/files/SyncFolder.h"

namespace kelvane::db::postgres {

namespace {

std::string reason(int err) { return std::generic_category().message(err); }

using detail::Fd;

void makeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Error("Cannot make the backup folder " + folder + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);
}

void syncFile(const std::string& path, const std::string& what) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw Error(what + "cannot sync: " + reason(errno));
}

// Whether `name` is one of the temporary names dumps are written under: "STEM.tmp-XXXXXX".
bool IsPartialDumpName(std::string_view name) {
    const std::size_t at = name.rfind(".tmp-");
    return at != std::string_view::npos && at > 0 && name.size() == at + 5 + 6;
}

// Partial dumps left by a backup that was stopped (killed, a signal, a power cut) before it
// named its dump. A dump being written is locked (flock) by the process writing it, so only
// the ones whose writer is gone are removed: another desk may be backing up into the folder.
void RemovePartialDumps(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsPartialDumpName(entry->d_name)) continue;
        Fd fd(::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// The temporary file a dump is written into, created and locked for as long as it lives (the
// lock tells RemovePartialDumps it is in use), and removed unless it was given its number.
class PartialDump {
public:
    PartialDump(const std::string& stem, const std::string& what) {
        for (int tries = 0; tries < 8; ++tries) {
            path_ = stem + ".tmp-XXXXXX";
            fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
            if (fd_.get() < 0) throw Error(what + "cannot create a file: " + reason(errno));
            if (::flock(fd_.get(), LOCK_EX) != 0)
                throw Error(what + "cannot lock a file: " + reason(errno));
            // Another desk's clean-up may have taken the name between its making and its
            // lock: then make another.
            struct stat named, held;
            if (::stat(path_.c_str(), &named) == 0 && ::fstat(fd_.get(), &held) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                return;
        }
        throw Error(what + "cannot create a file that stays");
    }
    PartialDump(const PartialDump&) = delete;
    PartialDump& operator=(const PartialDump&) = delete;
    ~PartialDump() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    Fd fd_;
};

std::string dump(const ServerName& server, const std::string& password, const std::string& folder) {
    const std::string stem = folder + "/" + server.fileStem();
    const std::string what = "Cannot back up " + server.describe() + " into " + stem + ".NNN: ";
    makeFolder(folder);
    RemovePartialDumps(folder);
    const PartialDump temp(stem, what);
    RunServerTool(server, password,
                  {"pg_dump", "--format=custom", "--no-password",
                   "--lock-wait-timeout=" + LockTimeoutSetting(), "--file=" + temp.path(),
                   "--dbname=" + ConnInfo(server)},
                  what);
    syncFile(temp.path(), what);
    // The first free number; link() never replaces a name, so a number taken meanwhile by
    // another desk is passed over.
    for (int n = 1; n <= 999; ++n) {
        const std::string digits = "00" + std::to_string(n);
        const std::string candidate = stem + "." + digits.substr(digits.size() - 3);
        if (::link(temp.path().c_str(), candidate.c_str()) == 0) {
            SyncFolder(folder);
            return candidate;
        }
        if (errno != EEXIST) throw Error(what + "cannot name " + candidate + ": " + reason(errno));
    }
    throw Error(what + "all 999 backup numbers are taken; move old backups away.");
}

// A file with no name in `folder` (mode 0600), gone with its last descriptor, so that nothing
// it holds can outlive the program, however it ends.
Fd unnamedFile(const std::string& folder, const std::string& what) {
    Fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() >= 0) return fd;
    // A file system without unnamed files: a named one, its name removed at once.
    std::string path = folder + "/kelvane-XXXXXX";
    Fd named(::mkostemp(path.data(), O_CLOEXEC));
    if (named.get() < 0) throw Error(what + "cannot make a temporary file: " + reason(errno));
    ::unlink(path.c_str());
    return named;
}

// Run before the dump's own statements, in the restore's one transaction: drops whatever the
// database holds beside the schemas of the system (objects of extensions go with their
// extension, parts with their whole), so that what the dump holds is all there is afterwards.
// Without it an object made since the dump (a run's work table using the case-blind
// collation, a view over a table) stops pg_restore's drop of what it depends on, and the
// restore fails.
constexpr const char* kClearDatabase = R"sql(
SET client_min_messages = warning;
DO $clear$
DECLARE
    o record;
BEGIN
    FOR o IN
        SELECT 'EXTENSION' AS kind, format('%I', e.extname) AS name
        FROM pg_catalog.pg_extension e WHERE e.extname <> 'plpgsql'
        UNION ALL
        SELECT 'SCHEMA', format('%I', n.nspname) FROM pg_catalog.pg_namespace n
        WHERE n.nspname NOT IN ('public', 'information_schema') AND n.nspname NOT LIKE 'pg\_%'
    LOOP
        EXECUTE format('DROP %s IF EXISTS %s CASCADE', o.kind, o.name);
    END LOOP;
    FOR o IN
        SELECT CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW'
                   WHEN 'S' THEN 'SEQUENCE' WHEN 'f' THEN 'FOREIGN TABLE' ELSE 'TABLE' END AS kind,
               format('%I.%I', n.nspname, c.relname) AS name, c.oid AS id,
               'pg_catalog.pg_class'::regclass AS catalogue
        FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
        WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f')
        UNION ALL
        SELECT CASE p.prokind WHEN 'p' THEN 'PROCEDURE' WHEN 'a' THEN 'AGGREGATE'
                   ELSE 'FUNCTION' END,
               p.oid::regprocedure::text, p.oid, 'pg_catalog.pg_proc'::regclass
        FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
        WHERE n.nspname = 'public'
        UNION ALL
        SELECT CASE t.typtype WHEN 'd' THEN 'DOMAIN' ELSE 'TYPE' END,
               format('%I.%I', n.nspname, t.typname), t.oid, 'pg_catalog.pg_type'::regclass
        FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace
        LEFT JOIN pg_catalog.pg_class c ON c.oid = t.typrelid
        WHERE n.nspname = 'public' AND (t.typtype IN ('d', 'e', 'r') OR c.relkind = 'c')
        UNION ALL
        SELECT 'COLLATION', format('%I.%I', n.nspname, c.collname), c.oid,
               'pg_catalog.pg_collation'::regclass
        FROM pg_catalog.pg_collation c JOIN pg_catalog.pg_namespace n ON n.oid = c.collnamespace
        WHERE n.nspname = 'public'
    LOOP
        -- What belongs to an extension, or is part of another object (an identity column's
        -- sequence, a range type's functions), goes with it.
        CONTINUE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_depend d WHERE d.classid = o.catalogue
                              AND d.objid = o.id AND d.deptype IN ('e', 'i', 'a'));
        EXECUTE format('DROP %s IF EXISTS %s CASCADE', o.kind, o.name);
    END LOOP;
END
$clear$;
)sql";

}  // namespace

std::string ServerBackupFolder() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            throw Error("Cannot find the backup folder: neither XDG_DATA_HOME nor HOME is set.");
        base = std::string(home) + "/.local/share";
    }
    const std::string folder = base + "/kelvane/backups";
    makeFolder(folder);
    return folder;
}

std::string BackupServerDatabase(std::string_view name, const std::string& password,
                                 const std::string& folder) {
    const ServerName server = ServerName::Parse(name);
    return dump(server, password, folder);
}

std::string DumpedDatabase(std::string_view name, const std::string& backup) {
    const ServerName server = ServerName::Parse(name);
    const std::string what = "Cannot read the backup " + backup + ": ";
    // Absolute, so that no file name can read as an option.
    const std::string list = RunServerTool(
        server, "", {"pg_restore", "--list", std::filesystem::absolute(backup).string()}, what);
    // The archive's header, as pg_restore lists it: ";     dbname: NAME".
    const std::string key = ";     dbname: ";
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find('\n', at), list.size());
        if (list.compare(at, key.size(), key) == 0)
            return list.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    throw Error(what + "pg_restore names no database in it.");
}

std::string RestoreServerDatabase(std::string_view name, const std::string& password,
                                  const std::string& backup, const std::string& folder) {
    const ServerName server = ServerName::Parse(name);
    const std::string refused = "Cannot restore " + server.describe() + " from " + backup + ": ";
    struct stat st;
    if (::stat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error(refused + "no such backup file.");
    // A restore drops and remakes the tables: a run importing meanwhile would lose what it
    // saved and log it as saved. Every run holds the database's lock shared from before its
    // backup to its end; the restore holds it alone, on this session, until it has finished.
    const auto session = PgSession::Open(name, password);
    const auto alone = AdvisoryLock::TryTakeDatabase(session, DatabaseUse::Restore);
    const std::string busy = refused +
                             "a Kelvane run is importing into it (or has it open as its "
                             "target). Try again when it has finished; nothing was changed.";
    if (!alone) {
        // Held alone, it is another restore's; shared, runs'. The key shows in pg_locks as its
        // two 32-bit halves.
        const auto key = static_cast<std::uint64_t>(DatabaseKey(session->database()));
        const PgResult restoring = session->run(
            "SELECT count(*) FROM pg_catalog.pg_locks WHERE locktype = 'advisory' AND granted "
            "AND mode = 'ExclusiveLock' AND objsubid = 1 AND classid::bigint = $1::bigint "
            "AND objid::bigint = $2::bigint",
            {Value(static_cast<std::int64_t>(key >> 32)),
             Value(static_cast<std::int64_t>(key & 0xFFFFFFFFu))});
        if (restoring.value(0, 0).integer() > 0)
            throw Error(refused +
                            "another restore of it is under way. Try again when it has "
                            "finished; nothing was changed.",
                        CodeOf(Fault::Busy));
        throw Error(busy, CodeOf(Fault::Busy));
    }
    // A run of a program that takes only its account's lock shows by that lock.
    const PgResult held = session->run(
        "SELECT count(*) FROM pg_catalog.pg_locks l "
        "JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND a.application_name = 'kelvane' "
        "AND l.database = (SELECT oid FROM pg_catalog.pg_database "
        "WHERE datname = current_database()) AND l.pid <> pg_backend_pid()");
    if (held.value(0, 0).integer() > 0) throw Error(busy, CodeOf(Fault::Busy));

    // The dump's statements are written out first, which reads the whole backup: one that is
    // cut short or damaged is refused here, before anything is dumped or changed.
    const Fd script = unnamedFile(folder, refused);
    RunServerTool(server, password,
                  {"pg_restore", "--clean", "--if-exists", "--no-owner", "--file=-",
                   // Absolute, so that no file name can read as an option.
                   std::filesystem::absolute(backup).string()},
                  refused, -1, script.get());
    if (::lseek(script.get(), 0, SEEK_SET) != 0)
        throw Error(refused + "cannot read a temporary file: " + reason(errno));

    const std::string before = dump(server, password, folder);
    // One transaction: what is there now is cleared, then the dump's statements run; the first
    // failure rolls the whole back, and so does an end of psql before its last statement.
    // A wait for another session's lock is cut short by the tool's watch, which names the
    // table.
    RunServerTool(
        server, password,
        {"psql", "--no-psqlrc", "--quiet", "--no-password", "--set=ON_ERROR_STOP=1",
         "--single-transaction", "--output=/dev/null", std::string("--command=") + kClearDatabase,
         "--file=-", "--dbname=" + ConnInfo(server)},
        "Cannot restore " + server.describe() + " from " + backup + " (its state before is in " +
            before + "): ",
        script.get());
    return before;
}

}  // namespace kelvane::db::postgres
