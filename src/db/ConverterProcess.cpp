#include "ConverterProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "ChildEnvironment.h"
#include "Error.h"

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

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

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

bool isExecutable(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

ConverterLimits ConverterLimitsFor(std::uintmax_t fileBytes) {
    return {std::chrono::seconds(60 + fileBytes / (1u << 20)), std::size_t{2} << 30};
}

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
    Fd inParent{in[0]}, inChild{in[1]};
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw Error("Cannot start the converter (" + std::string(strerror(errno)) + ")");
    Fd outParent{out[0]}, outChild{out[1]};

    const rlimit memory{limits.memoryBytes, limits.memoryBytes};
    const rlimit noCore{0, 0};
    const pid_t pid = ::fork();
    if (pid < 0) throw Error("Cannot start the converter (" + std::string(strerror(errno)) + ")");
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::dup2(inChild.fd, STDIN_FILENO);
        ::dup2(outChild.fd, STDOUT_FILENO);
        ::dup2(outChild.fd, STDERR_FILENO);
        if (kLimitAddressSpace) ::setrlimit(RLIMIT_AS, &memory);
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execve(program.c_str(), argv.data(), envp);
        ::_exit(127);
    }
    inChild.reset();
    outChild.reset();
    ::send(inParent.fd, password.data(), password.size(), MSG_NOSIGNAL);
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
        if (outParent.fd < 0) {
            // The output is closed: wait for the exit, a little at a time.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (done < 0 && errno != EINTR)
                throw Error("Cannot read " + named(jetPath) + ": the converter's end was lost (" +
                            strerror(errno) + ")");
            ::poll(nullptr, 0, 20);
            continue;
        }
        pollfd p{outParent.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            // The output cannot be watched: wait for the exit alone.
            outParent.reset();
            continue;
        }
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(outParent.fd, buf, sizeof buf);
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
