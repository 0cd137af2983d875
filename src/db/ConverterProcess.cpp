#include "ConverterProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <vector>

#include "ChildEnvironment.h"
#include "Error.h"
#include "files/Fd.h"
#include "files/TemporaryCopy.h"

namespace kelvane::db::detail {

namespace {

// kelvane-convert's exit statuses.
constexpr int kExitPassword = 3;

// A sanitizer reserves terabytes of address space: a limit on it would stop every child.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

// The last bytes of what the child writes are kept; its final message is the last line.
constexpr std::size_t kKeptOutput = 16384;

std::string named(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void unreadable(const std::string& path, const std::string& why) {
    throw Error(named(path) + " could not be read as an Access database: " + why);
}

// The text of the child's last "kelvane-convert: " line.
std::string lastMessage(const std::string& output) {
    static const std::string prefix = "kelvane-convert: ";
    const std::size_t at = output.rfind(prefix);
    if (at == std::string::npos) return {};
    std::string line = output.substr(at + prefix.size());
    const std::size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    return line;
}

// --- A run ended by a signal while the converter works ---

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gEarlierActions[std::size(kEndingSignals)];
// The child, and where it writes (the folder, and the name its files begin with), for the
// handler; set while the signals are held back.
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gChildEnded = 0;
char gCopyFolder[PATH_MAX];
char gCopyName[NAME_MAX + 1];

bool beginsWith(const char* name, const char* head) {
    for (; *head; ++name, ++head)
        if (*name != *head) return false;
    return true;
}

// Removes the files of the folder whose names begin with `head` (the copy, its journal and
// the converter's temporary file) and the copy folder's mark, then the folder when that leaves
// it empty. Only
// async-signal-safe calls: raw directory reads instead of readdir, which allocates.
void removeCopy(const char* folder, const char* head) {
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buf[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct Entry {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buf + at);
            if (beginsWith(e->name, head)) ::unlinkat(dir, e->name, 0);
            at += e->length;
        }
    }
    ::unlinkat(dir, TemporaryCopy::kMarker, 0);
    ::close(dir);
    ::rmdir(folder);
}

void EndChildAndGoOn(int sig) {
    const pid_t child = static_cast<pid_t>(gChild);
    if (child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        gChild = 0;
        gChildEnded = 1;
        removeCopy(gCopyFolder, gCopyName);
    }
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (kEndingSignals[i] == sig) ::sigaction(sig, &gEarlierActions[i], nullptr);
    }
    ::raise(sig);
}

// While it lives, SIGINT, SIGTERM and SIGHUP end the converter child and remove the copy it
// was writing before they go on to their earlier action (the end of the program, as a
// rule), so that a run stopped during the conversion leaves neither behind. One conversion
// at a time.
class ChildEndedOnSignal {
public:
    explicit ChildEndedOnSignal(const std::string& newPath) {
        const std::filesystem::path copy(newPath);
        const std::string folder = copy.parent_path().string();
        const std::string name = copy.filename().string();
        if (folder.size() >= sizeof gCopyFolder || name.size() >= sizeof gCopyName || name.empty())
            return;
        ::memcpy(gCopyFolder, folder.c_str(), folder.size() + 1);
        ::memcpy(gCopyName, name.c_str(), name.size() + 1);
        gChildEnded = 0;
        struct sigaction action = {};
        action.sa_handler = EndChildAndGoOn;
        sigemptyset(&action.sa_mask);
        for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &action, &gEarlierActions[i]);
        installed_ = true;
    }
    ~ChildEndedOnSignal() {
        if (!installed_) return;
        gChild = 0;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &gEarlierActions[i], nullptr);
    }
    ChildEndedOnSignal(const ChildEndedOnSignal&) = delete;
    ChildEndedOnSignal& operator=(const ChildEndedOnSignal&) = delete;

    // Forks with the signals held back, so that no moment lies between the child's start and
    // the handler's knowing it. The child gets the actions of before back.
    pid_t fork() {
        sigset_t ending, before;
        sigemptyset(&ending);
        for (int sig : kEndingSignals) sigaddset(&ending, sig);
        ::pthread_sigmask(SIG_BLOCK, &ending, &before);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (installed_) {
                for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
                    ::sigaction(kEndingSignals[i], &gEarlierActions[i], nullptr);
            }
        } else if (pid > 0 && installed_) {
            gChild = pid;
        }
        const int err = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = err;
        return pid;
    }
    // The handler took the child's end: the run goes on (an earlier action that returns).
    bool childEnded() const noexcept { return gChildEnded != 0; }

private:
    bool installed_ = false;
};

bool isExecutable(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

ConverterLimits ConverterLimitsFor(std::uintmax_t fileBytes) {
    return {std::chrono::seconds(60 + fileBytes / (1u << 20)), std::size_t{2} << 30};
}

bool CanLimitAddressSpace() noexcept { return kLimitAddressSpace; }

std::string ConverterProgram() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "kelvane-convert";
        if (isExecutable(beside)) return beside.string();
    }
#ifdef KELVANE_CONVERT_BUILT
    if (isExecutable(KELVANE_CONVERT_BUILT)) return KELVANE_CONVERT_BUILT;
#endif
    return {};
}

void RunConverter(const std::string& jetPath, const std::string& newPath,
                  const std::string& password, const ConverterLimits& limits) {
    const std::string program = ConverterProgram();
    if (program.empty())
        throw Error("Cannot read " + named(jetPath) +
                    ": the converter kelvane-convert is not installed beside Kelvane");
    std::error_code ec;
    const std::string source = std::filesystem::absolute(jetPath, ec).string();
    const std::string target = std::filesystem::absolute(newPath, ec).string();
    std::vector<std::string> args = {program, "--password-from-stdin", "--", source, target};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The password goes through standard input: no secret of this program in its environment.
    ChildEnvironment env;
    char* const* envp = env.envp();

    // A socket, not a pipe, for the password: a child that died early makes the send fail
    // instead of raising SIGPIPE in this process.
    int in[2], out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        throw Error("Cannot start the converter (" + std::string(strerror(errno)) + ")");
    Fd inParent(in[0]), inChild(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw Error("Cannot start the converter (" + std::string(strerror(errno)) + ")");
    Fd outParent(out[0]), outChild(out[1]);

    const rlimit memory{limits.memoryBytes, limits.memoryBytes};
    const rlimit noCore{0, 0};
    ChildEndedOnSignal onSignal(newPath);
    const pid_t parent = ::getpid();
    const pid_t pid = onSignal.fork();
    if (pid < 0) throw Error("Cannot start the converter (" + std::string(strerror(errno)) + ")");
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The child goes with this process, however
        // it ends, even by SIGKILL.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(inChild.get(), STDIN_FILENO);
        ::dup2(outChild.get(), STDOUT_FILENO);
        ::dup2(outChild.get(), STDERR_FILENO);
        if (kLimitAddressSpace) ::setrlimit(RLIMIT_AS, &memory);
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execve(program.c_str(), argv.data(), envp);
        ::_exit(127);
    }
    inChild.reset();
    outChild.reset();
    ::send(inParent.get(), password.data(), password.size(), MSG_NOSIGNAL);
    inParent.reset();

    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    std::string output;
    bool timedOut = false;
    int status = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (outParent.get() < 0) {
            // The output is closed: wait for the exit, a little at a time.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (onSignal.childEnded())
                unreadable(jetPath, "the conversion was stopped by a signal");
            if (done < 0 && errno != EINTR)
                throw Error("Cannot read " + named(jetPath) + ": the converter's end was lost (" +
                            strerror(errno) + ")");
            ::poll(nullptr, 0, 20);
            continue;
        }
        pollfd p{outParent.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            // The output cannot be watched: wait for the exit alone.
            outParent.reset();
            continue;
        }
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(outParent.get(), buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<std::size_t>(n));
            if (output.size() > 2 * kKeptOutput) output.erase(0, output.size() - kKeptOutput);
        } else if (n == 0 || errno != EINTR) {
            outParent.reset();
        }
    }
    if (timedOut) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        unreadable(jetPath, "reading it took longer than the limit of " +
                                std::to_string(limits.time.count()) + " seconds");
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        unreadable(jetPath, "the reader stopped with signal " + std::to_string(sig) + " (" +
                                strsignal(sig) + ")");
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) return;
    if (code == kExitPassword)
        throw Error(named(jetPath) + ": wrong database password, or the file is not a database");
    const std::string message = lastMessage(output);
    if (code == 127 && message.empty())
        throw Error("Cannot read " + named(jetPath) + ": the converter " + program +
                    " could not be started");
    if (message.empty())
        unreadable(jetPath, "the reader ended with status " + std::to_string(code));
    throw Error(message);
}

}  // namespace kelvane::db::detail
