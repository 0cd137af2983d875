#include "BoundedRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ConvertExit.h"
#include "PartialFile.h"
#include "db/ConverterProcess.h"
#include "import/VisibleText.h"

namespace kelvane::convert {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Signals of a crash of the reader (glib's abort when an allocation fails at the memory limit
// among them): the new file goes first. Where nothing else handles the signal, the program
// ends with the message and status of a file that cannot be read; a handler there before
// (a sanitizer's) runs instead.
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
struct sigaction gCrashActions[std::size(kCrashSignals)];
// Standard error as it was, and the message, made before any crash.
int gRealError = STDERR_FILENO;
char gCrashMessage[PATH_MAX + 256];
std::size_t gCrashMessageSize = 0;

// The kinds of warning shown with their counts, and how much of each line: enough for what a
// reader says, while a flood stays a few lines.
constexpr std::size_t kKindsShown = 20;
constexpr std::size_t kLongestLine = 300;
constexpr std::size_t kLongestPending = 4096;
constexpr std::string_view kOwnPrefix = "kelvane-convert: ";

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void RemoveFileAndCrash(int sig) {
    RemovePartialFile();
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] != sig) continue;
        const struct sigaction& earlier = gCrashActions[i];
        if (!(earlier.sa_flags & SA_SIGINFO) && earlier.sa_handler == SIG_DFL) {
            ssize_t written = ::write(gRealError, gCrashMessage, gCrashMessageSize);
            static_cast<void>(written);
            ::_exit(kExitUnreadable);
        }
        ::sigaction(sig, &earlier, nullptr);
    }
    // Returning runs the fault again (or abort goes on) under the earlier action.
}

// The warnings seen since they were last shown, by text, in the order first seen.
class WarningCount {
public:
    void add(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) return;
        if (line.size() > kLongestLine) line = line.substr(0, kLongestLine) + "...";
        const auto found = index_.find(line);
        if (found != index_.end()) {
            ++kinds_[found->second].second;
        } else if (kinds_.size() < kKindsShown) {
            index_.emplace(line, kinds_.size());
            kinds_.emplace_back(std::move(line), 1);
        } else {
            ++others_;
        }
    }
    // One line per kind, then forgets them.
    std::string shown() {
        std::string out;
        for (const auto& [line, count] : kinds_) {
            out += VisibleText(line);
            if (count > 1) out += " (" + std::to_string(count) + " times)";
            out += '\n';
        }
        if (others_ > 0)
            out += "... and " + std::to_string(others_) +
                   (others_ == 1 ? " more warning" : " more warnings") + " of other kinds\n";
        kinds_.clear();
        index_.clear();
        others_ = 0;
        return out;
    }

private:
    std::vector<std::pair<std::string, std::uint64_t>> kinds_;
    std::unordered_map<std::string, std::size_t> index_;
    std::uint64_t others_ = 0;
};

// The watch's thread: passes the program's own lines on, counts the others, and ends the
// program at an ending signal or the end of the time.
void watch(int input, int signals, int output, Clock::time_point deadline,
           const std::string& timeOut) {
    WarningCount warnings;
    std::string pending;
    auto showWarnings = [&] {
        if (!pending.empty()) warnings.add(std::exchange(pending, {}));
        writeAll(output, warnings.shown());
    };
    // Lines of the program's own go on at once, after the warnings before them; the others
    // are counted.
    auto pass = [&](std::string_view bytes) {
        pending.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string line = pending.substr(start, end - start);
            if (std::string_view(line).substr(0, kOwnPrefix.size()) == kOwnPrefix) {
                writeAll(output, warnings.shown());
                writeAll(output, line + "\n");
            } else {
                warnings.add(std::move(line));
            }
        }
        pending.erase(0, start);
        if (pending.size() > kLongestPending) warnings.add(std::exchange(pending, {}));
    };
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            showWarnings();
            writeAll(output, timeOut);
            RemovePartialFile();
            ::_exit(kExitUnreadable);
        }
        pollfd fds[2] = {{input, POLLIN, 0}, {signals, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            // Never given up: a writer to standard error would then wait for ever.
            if (errno != EINTR) ::usleep(10000);
            continue;
        }
        if (ready == 0) continue;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int sig = static_cast<int>(info.ssi_signo);
                showWarnings();
                RemovePartialFile();
                // Ended by the signal itself, as its sender expects.
                ::signal(sig, SIG_DFL);
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, sig);
                ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
                ::raise(sig);
                ::_exit(128 + sig);
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[8192];
            const ssize_t n = ::read(input, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                showWarnings();
                return;
            }
            try {
                pass(std::string_view(buf, static_cast<std::size_t>(n)));
            } catch (const std::bad_alloc&) {
                // Out of memory, as a damaged file can leave the reader: what was not counted
                // is dropped and reading goes on, so that no writer waits.
                pending.clear();
            }
        }
    }
}

}  // namespace

BoundedRun::BoundedRun(const std::string& source, std::uintmax_t fileBytes) {
    const db::detail::ConverterLimits limits = db::detail::ConverterLimitsFor(fileBytes);
    rlimit memory;
    if (db::detail::CanLimitAddressSpace() && ::getrlimit(RLIMIT_AS, &memory) == 0 &&
        (memory.rlim_cur == RLIM_INFINITY || memory.rlim_cur > limits.memoryBytes)) {
        memory.rlim_cur = limits.memoryBytes;
        ::setrlimit(RLIMIT_AS, &memory);
    }

    const std::string crashed =
        "kelvane-convert: '" + source +
        "' could not be read as an Access database: the reader stopped on a fault in it or at "
        "its memory limit of " +
        std::to_string(limits.memoryBytes >> 20) + " MiB\n";
    gCrashMessageSize = std::min(crashed.size(), sizeof gCrashMessage);
    std::memcpy(gCrashMessage, crashed.data(), gCrashMessageSize);
    struct sigaction crash = {};
    crash.sa_handler = RemoveFileAndCrash;
    sigemptyset(&crash.sa_mask);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
        ::sigaction(kCrashSignals[i], &crash, &gCrashActions[i]);

    // Held back in this thread, and so in the watch's, which takes them from a signalfd.
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signals_ = ::signalfd(-1, &ending, SFD_CLOEXEC);

    int pipe[2];
    std::fflush(stderr);
    std::cerr.flush();
    if (signals_ < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
        // Without its watch the program still runs, with the memory limit alone.
        if (signals_ >= 0) ::close(signals_);
        signals_ = -1;
        ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
        return;
    }
    realError_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    gRealError = realError_;
    ::dup2(pipe[1], STDERR_FILENO);
    ::close(pipe[1]);
    readEnd_ = pipe[0];
    const std::string timeOut = "kelvane-convert: '" + source +
                                "' could not be read as an Access database: reading it took "
                                "longer than the limit of " +
                                std::to_string(limits.time.count()) + " seconds\n";
    watch_ =
        std::thread(watch, readEnd_, signals_, realError_, Clock::now() + limits.time, timeOut);
}

BoundedRun::~BoundedRun() {
    if (watch_.joinable()) {
        std::fflush(stderr);
        std::cerr.flush();
        // The pipe's one writing end goes: the watch shows what is left and ends.
        ::dup2(realError_, STDERR_FILENO);
        watch_.join();
        gRealError = STDERR_FILENO;
        ::close(readEnd_);
        ::close(realError_);
    }
    if (signals_ >= 0) {
        ::close(signals_);
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : kEndingSignals) sigaddset(&ending, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    }
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
        ::sigaction(kCrashSignals[i], &gCrashActions[i], nullptr);
}

}  // namespace kelvane::convert
