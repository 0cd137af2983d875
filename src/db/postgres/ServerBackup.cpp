#include "ServerBackup.h"

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "AdvisoryLock.h"
#include "PgSession.h"
#include "ServerName.h"
#include "db/Error.h"

extern char** environ;

namespace kelvane::db::postgres {

namespace {

std::string reason(int err) { return std::generic_category().message(err); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A private folder (mode 0700) for the password file, removed with what is in it.
class PrivateDir {
public:
    PrivateDir() {
        std::string base = std::filesystem::temp_directory_path().string() + "/kelvane-pw-XXXXXX";
        if (!::mkdtemp(base.data()))
            throw Error("Cannot make a private folder for the password file: " + reason(errno));
        path_ = base;
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    ~PrivateDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A password file for libpq: one line "*:*:*:*:password", ':' and '\' escaped.
class PasswordFile {
public:
    explicit PasswordFile(const std::string& password) {
        if (password.empty()) return;
        dir_ = std::make_unique<PrivateDir>();
        path_ = dir_->path() + "/pgpass";
        Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) throw Error("Cannot write the password file: " + reason(errno));
        std::string line = "*:*:*:*:";
        for (char c : password) {
            if (c == ':' || c == '\\') line += '\\';
            line += c;
        }
        line += '\n';
        const ssize_t n = ::write(fd.get(), line.data(), line.size());
        const int err = errno;
        explicit_bzero(line.data(), line.size());
        if (n != static_cast<ssize_t>(line.size()))
            throw Error("Cannot write the password file: " + reason(n < 0 ? err : EIO));
    }
    PasswordFile(const PasswordFile&) = delete;
    PasswordFile& operator=(const PasswordFile&) = delete;
    ~PasswordFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    bool given() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::unique_ptr<PrivateDir> dir_;
    std::string path_;
};

// libpq's keyword form of the server name, values quoted, for --dbname.
std::string conninfo(const ServerName& server) {
    std::string out;
    for (const auto& [k, v] : server.params()) {
        if (!out.empty()) out += ' ';
        out += k + "='";
        for (char c : v) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += '\'';
    }
    return out;
}

// Runs a PostgreSQL tool; its messages on standard error are returned when it fails. Its
// standard input is `input` (else /dev/null), its standard output `output` (else this
// program's).
void runTool(const std::vector<std::string>& args, const PasswordFile& passwords,
             const std::string& what, int input = -1, int output = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // The password setting, when given, wins over the caller's own libpq settings.
        if (passwords.given() &&
            (entry.starts_with("PGPASSWORD=") || entry.starts_with("PGPASSFILE=")))
            continue;
        env.emplace_back(entry);
    }
    if (passwords.given()) env.push_back("PGPASSFILE=" + passwords.path());
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (std::string& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw Error(what + reason(errno));
    Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (rc != 0)
        throw Error(what + "cannot run " + args[0] + " (" + reason(rc) +
                    "; it comes with the Debian package postgresql-client-15)");
    std::string errors;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (errors.size() < 16384) errors.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    for (char& c : errors) {
        if (c == '\n') c = ' ';
    }
    if (errors.empty())
        errors = WIFSIGNALED(status) ? "stopped by signal " + std::to_string(WTERMSIG(status))
                                     : "exit status " + std::to_string(WEXITSTATUS(status));
    throw Error(what + args[0] + " failed: " + errors);
}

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

void syncFolder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

std::string dump(const ServerName& server, const PasswordFile& passwords,
                 const std::string& folder) {
    const std::string stem = folder + "/" + server.fileStem();
    const std::string what = "Cannot back up " + server.describe() + " into " + stem + ".NNN: ";
    makeFolder(folder);
    std::string temp = stem + ".tmp-XXXXXX";
    {
        Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (fd.get() < 0) throw Error(what + "cannot create a file: " + reason(errno));
    }
    struct Removed {
        const std::string& path;
        ~Removed() { ::unlink(path.c_str()); }
    } removed{temp};
    runTool({"pg_dump", "--format=custom", "--no-password", "--file=" + temp,
             "--dbname=" + conninfo(server)},
            passwords, what);
    syncFile(temp, what);
    // The first free number; link() never replaces a name, so a number taken meanwhile by
    // another desk is passed over.
    for (int n = 1; n <= 999; ++n) {
        const std::string digits = "00" + std::to_string(n);
        const std::string candidate = stem + "." + digits.substr(digits.size() - 3);
        if (::link(temp.c_str(), candidate.c_str()) == 0) {
            syncFolder(folder);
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

// What a tool wrote into `fd`, from its start.
std::string readAll(const Fd& fd, const std::string& what) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd.get(), buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(what + "cannot read a temporary file: " + reason(errno));
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

// Run before the dump's own statements, in the restore's one transaction: drops whatever the
// database holds beside the schemas of the system (objects of extensions go with their
// extension, parts with their whole), so that what the dump holds is all there is afterwards.
// Without it an object made since the dump (a run's work table using the case-blind
// collation, a view over a table) stops pg_restore's drop of what it depends on, and the
// restore fails.
constexpr const char* kClearDatabase = R"sql(
SET client_min_messages = warning;
SET lock_timeout = '10s';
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
    const PasswordFile passwords(password);
    return dump(server, passwords, folder);
}

std::string DumpedDatabase(const std::string& backup) {
    const std::string what = "Cannot read the backup " + backup + ": ";
    const Fd list = unnamedFile(std::filesystem::temp_directory_path().string(), what);
    // Absolute, so that no file name can read as an option.
    runTool({"pg_restore", "--list", "--file=-", std::filesystem::absolute(backup).string()},
            PasswordFile(""), what, -1, list.get());
    // The archive's header, as pg_restore lists it: ";     dbname: NAME".
    const std::string text = readAll(list, what);
    const std::string key = ";     dbname: ";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, key.size(), key) == 0)
            return text.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    throw Error(what + "pg_restore names no database in it.");
}

std::string RestoreServerDatabase(std::string_view name, const std::string& password,
                                  const std::string& backup, const std::string& folder) {
    const ServerName server = ServerName::Parse(name);
    const PasswordFile passwords(password);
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
    runTool({"pg_restore", "--clean", "--if-exists", "--no-owner", "--file=-",
             std::filesystem::absolute(backup).string()},
            passwords, refused, -1, script.get());
    if (::lseek(script.get(), 0, SEEK_SET) != 0)
        throw Error(refused + "cannot read a temporary file: " + reason(errno));

    const std::string before = dump(server, passwords, folder);
    // One transaction: what is there now is cleared, then the dump's statements run; the first
    // failure rolls the whole back.
    runTool(
        {"psql", "--no-psqlrc", "--quiet", "--no-password", "--set=ON_ERROR_STOP=1",
         "--single-transaction", "--output=/dev/null", std::string("--command=") + kClearDatabase,
         "--file=-", "--dbname=" + conninfo(server)},
        passwords,
        "Cannot restore " + server.describe() + " from " + backup + " (its state before is in " +
            before + "): ",
        script.get());
    return before;
}

}  // namespace kelvane::db::postgres
