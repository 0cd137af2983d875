#include "ServerTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "LockWait.h"
#include "PgSession.h"
#include "ServerPassword.h"
#include "db/ChildEnvironment.h"
#include "db/Error.h"
#include "db/files/Fd.h"

namespace kelvane::db::postgres {

namespace {

std::string reason(int err) { return std::generic_category().message(err); }

using detail::Fd;

// The password file, in memory only: a memfd (a file of no file system, gone when the last
// descriptor of it closes), mode 0600 as libpq wants a password file, on a descriptor number
// above the standard ones so that the child's redirections cannot cover it.
Fd PasswordMemoryFile(const std::string& password, const std::string& what) {
    Fd made(::memfd_create("kelvane-pgpass", MFD_CLOEXEC));
    if (made.get() < 0)
        throw Error(what + "cannot hand the password to the PostgreSQL program: " + reason(errno));
    Fd fd(::fcntl(made.get(), F_DUPFD_CLOEXEC, 10));
    if (fd.get() < 0 || ::fchmod(fd.get(), 0600) != 0)
        throw Error(what + "cannot hand the password to the PostgreSQL program: " + reason(errno));
    std::string line = PasswordFileLine(password);
    std::size_t written = 0;
    int err = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    explicit_bzero(line.data(), line.size());
    if (err != 0)
        throw Error(what + "cannot hand the password to the PostgreSQL program: " + reason(err));
    return fd;
}

// The program `name` as execve needs it: a name with a slash as it is, else the first
// executable of that name in PATH.
std::string ProgramPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        // Built in place: GCC 12 warns (falsely) of overlapping copies in `dir + "/" + name`.
        std::string candidate = end > start ? dirs.substr(start, end - start) : ".";
        candidate += '/';
        candidate += name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

// pg_dump's --lock-wait-timeout ends as "canceling statement due to statement timeout" on
// the statement "LOCK TABLE schema.table IN ACCESS SHARE MODE"; a session with lock_timeout
// as "canceling statement due to lock timeout". The table, when the messages name it.
std::optional<std::string> LockTimeoutIn(const std::string& errors) {
    const bool lockTimeout = errors.find("due to lock timeout") != std::string::npos;
    const std::string lockTable = "Query was: LOCK TABLE ";
    const std::size_t at = errors.find(lockTable);
    const bool lockStatement =
        at != std::string::npos && errors.find("due to statement timeout") != std::string::npos;
    if (!lockTimeout && !lockStatement) return std::nullopt;
    if (at == std::string::npos) {
        const std::size_t relation = errors.find("relation \"");
        if (relation == std::string::npos) return std::string();
        const std::size_t from = relation + 10;
        const std::size_t end = errors.find('"', from);
        return errors.substr(from, end == std::string::npos ? end : end - from);
    }
    return TableNamedAt(errors, at + lockTable.size());
}

std::atomic<unsigned> gToolRuns{0};

// Watches the sessions of one running program for lock waits, through a session of its own
// opened only once the program has run for LockTimeout() (most end long before).
class LockWatch {
public:
    LockWatch(const ServerName& server, const std::string& password, std::string application)
        : server_(server), password_(password), application_(std::move(application)) {}

    // The table a session of the program has waited for longer than LockTimeout(), after
    // cancelling that wait; nothing while none has.
    std::optional<std::string> overdue() {
        if (broken_) return std::nullopt;
        try {
            if (!session_) session_ = PgSession::Open(ConnInfo(server_), password_);
            const PgResult waits = session_->run(
                "SELECT l.pid, coalesce(c.relname, ''), "
                "coalesce((SELECT min(h.relname) FROM pg_catalog.pg_locks b "
                "JOIN pg_catalog.pg_class h ON h.oid = b.relation "
                "WHERE b.pid = ANY (pg_catalog.pg_blocking_pids(l.pid)) AND b.granted "
                "AND h.relkind IN ('r', 'p')), '') "
                "FROM pg_catalog.pg_locks l JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid "
                "LEFT JOIN pg_catalog.pg_class c ON c.oid = l.relation "
                "WHERE a.application_name = $1 AND NOT l.granted "
                "AND l.waitstart < pg_catalog.clock_timestamp() - $2::interval",
                {Value(application_), Value(LockTimeoutSetting())});
            if (waits.rows() == 0) return std::nullopt;
            session_->run("SELECT pg_catalog.pg_cancel_backend($1::int)", {waits.value(0, 0)});
            const std::string waited = waits.value(0, 1).text();
            return waited.empty() ? waits.value(0, 2).text() : waited;
        } catch (const Error&) {
            // The watch is a help, not a step: a failure of it leaves the program to itself.
            broken_ = true;
            return std::nullopt;
        }
    }

private:
    const ServerName& server_;
    const std::string& password_;
    std::string application_;
    std::shared_ptr<PgSession> session_;
    bool broken_ = false;
};

}  // namespace

std::string ConnInfo(const ServerName& server) {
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

std::string RunServerTool(const ServerName& server, const std::string& password,
                          const std::vector<std::string>& args, const std::string& what, int input,
                          int into) {
    const std::string& name = args.at(0);
    CheckServerPassword(password);
    const std::string program = ProgramPath(name);
    if (program.empty())
        throw Error(what + "cannot run " + name +
                    " (not found; it comes with the Debian package postgresql-client-15)");

    Fd passwords;
    ChildEnvironment env(password.empty() ? ChildEnvironment::ServerLogins::Kept
                                          : ChildEnvironment::ServerLogins::Dropped);
    if (!password.empty()) {
        passwords = PasswordMemoryFile(password, what);
        env.set("PGPASSFILE", "/dev/fd/" + std::to_string(passwords.get()));
    }
    // A name of its own, by which the lock watch finds the program's sessions.
    const std::string application =
        "kelvane-tool-" + std::to_string(::getpid()) + "-" + std::to_string(++gToolRuns);
    env.set("PGAPPNAME", application);
    char* const* envp = env.envp();
    std::vector<std::string> argsCopy = args;
    std::vector<char*> argv;
    for (std::string& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(what + reason(errno));
    Fd outRead(fds[0]), outWrite(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(what + reason(errno));
    Fd errRead(fds[0]), errWrite(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(what + reason(errno));
    Fd execRead(fds[0]), execWrite(fds[1]);
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devNull.get() < 0) throw Error(what + reason(errno));

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw Error(what + "cannot run " + name + " (" + reason(errno) + ")");
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The program must not outlive this one
        // (it would go on holding its locks and writing a dump nobody takes).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &byDefault, nullptr);
        ::dup2(input >= 0 ? input : devNull.get(), STDIN_FILENO);
        ::dup2(into >= 0 ? into : outWrite.get(), STDOUT_FILENO);
        ::dup2(errWrite.get(), STDERR_FILENO);
        if (passwords.get() >= 0) ::fcntl(passwords.get(), F_SETFD, 0);
        ::execve(program.c_str(), argv.data(), envp);
        const int err = errno;
        ssize_t ignored = ::write(execWrite.get(), &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    outWrite.reset();
    errWrite.reset();
    execWrite.reset();
    passwords.reset();

    int execError = 0;
    while (::read(execRead.get(), &execError, sizeof execError) < 0 && errno == EINTR) {
    }

    LockWatch watch(server, password, application);
    const auto timeout = LockTimeout();
    const auto started = std::chrono::steady_clock::now();
    auto nextWatch = started + timeout;
    const auto every = std::max(timeout / 4, std::chrono::milliseconds(100));
    std::optional<std::string> overdue;
    std::string output, errors;
    while (!execError && (outRead.get() >= 0 || errRead.get() >= 0)) {
        pollfd p[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        const auto now = std::chrono::steady_clock::now();
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(nextWatch - now, std::chrono::steady_clock::duration::zero()));
        const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(wait.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= nextWatch) {
            nextWatch = std::chrono::steady_clock::now() + every;
            overdue = watch.overdue();
            if (overdue) {
                ::kill(pid, SIGTERM);
                break;
            }
        }
        if (ready <= 0) continue;
        Fd* ends[2] = {&outRead, &errRead};
        std::string* texts[2] = {&output, &errors};
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            const ssize_t n = ::read(ends[i]->get(), buf, sizeof buf);
            if (n > 0) {
                if (i == 0 || errors.size() < 16384)
                    texts[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ends[i]->reset();
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (execError)
        throw Error(what + "cannot run " + name + " (" + reason(execError) +
                    "; it comes with the Debian package postgresql-client-15)");
    if (overdue) throw InUseError(what + "the database", *overdue);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
    if (const auto table = LockTimeoutIn(errors)) throw InUseError(what + "the database", *table);
    errors = OneLine(std::move(errors));
    if (errors.empty())
        errors = WIFSIGNALED(status) ? "stopped by signal " + std::to_string(WTERMSIG(status))
                                     : "exit status " + std::to_string(WEXITSTATUS(status));
    throw Error(what + name + " failed: " + errors);
}

}  // namespace kelvane::db::postgres
