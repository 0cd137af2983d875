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

// Runs a PostgreSQL tool; its messages on standard error are returned when it fails.
void runTool(const std::vector<std::string>& args, const PasswordFile& passwords,
             const std::string& what) {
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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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

std::string RestoreServerDatabase(std::string_view name, const std::string& password,
                                  const std::string& backup, const std::string& folder) {
    const ServerName server = ServerName::Parse(name);
    const PasswordFile passwords(password);
    struct stat st;
    if (::stat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error("Cannot restore " + server.describe() + " from " + backup +
                    ": no such backup file.");
    {
        // A restore drops and remakes the tables: a run importing meanwhile would lose what it
        // saved and log it as saved. Runs hold advisory locks for as long as they go.
        const auto session = PgSession::Open(name, password);
        const PgResult held = session->run(
            "SELECT count(*) FROM pg_catalog.pg_locks l "
            "JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid "
            "WHERE l.locktype = 'advisory' AND l.granted AND a.application_name = 'kelvane' "
            "AND l.database = (SELECT oid FROM pg_catalog.pg_database "
            "WHERE datname = current_database()) AND l.pid <> pg_backend_pid()");
        if (held.value(0, 0).integer() > 0)
            throw Error("Cannot restore " + server.describe() + " from " + backup +
                            ": a Kelvane run is importing into it. Try again when it has "
                            "finished; nothing was changed.",
                        CodeOf(Fault::Busy));
    }
    const std::string before = dump(server, passwords, folder);
    runTool({"pg_restore", "--single-transaction", "--clean", "--if-exists", "--no-owner",
             "--no-password", "--dbname=" + conninfo(server),
             // Absolute, so that no file name can read as an option.
             std::filesystem::absolute(backup).string()},
            passwords,
            "Cannot restore " + server.describe() + " from " + backup +
                " (its state before is in " + before + "): ");
    return before;
}

}  // namespace kelvane::db::postgres
