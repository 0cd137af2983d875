/*
 * Runs kelvane-import beside the test, its output and errors going to files in the given folder
 * and its input coming from a pseudo-terminal or /dev/null. The state is kept in status_: below -1
 * the child has not been reaped, -1 means it ended without an exit status or ran out of time, and
 * 0 or more is its exit status. The destructor kills a child that was never reaped.
 */
#include "StartedProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/TestFiles.h"

extern char** environ;

namespace kelvane::test {

StartedProcess::StartedProcess(const std::vector<std::string>& args, const std::string& folder,
                               const std::map<std::string, std::optional<std::string>>& env,
                               bool terminal)
    : out_(folder + "/out.txt"), err_(folder + "/err.txt") {
    // Everything the child needs is made before the fork.
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        // Names listed in env are left out here, so an override never appears twice and an empty
        // one stays unset.
        if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [name, value] : env) {
        if (value) vars.push_back(name + "=" + *value);
    }
    std::vector<char*> envp, argv;
    // These pointers reach into the strings of vars, which must not change from here on.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {KELVANE_IMPORT_EXE};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    // forkpty puts the terminal on all three standard streams; the child then moves output and
    // errors to the files.
    pid_ = terminal ? forkpty(&master_, nullptr, nullptr, nullptr) : fork();
    if (pid_ == 0) {
        if (!terminal) ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(folder.c_str()) != 0) _exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(null);
}

StartedProcess::~StartedProcess() {
    if (pid_ > 0 && status_ < -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

void StartedProcess::type(const std::string& text) const {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

bool StartedProcess::ended() {
    // A child can be reaped only once, so later calls answer from status_.
    if (status_ >= -1) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

int StartedProcess::wait() {
    // 1200 rounds of 100 ms give the child about two minutes before it is killed.
    for (int i = 0; i < 1200; ++i) {
        // The terminal's echo is read away so that the child never blocks on it.
        if (master_ >= 0) {
            char buf[256];
            ::fcntl(master_, F_SETFL, O_NONBLOCK);
            // Being non-blocking, the read fails once nothing is pending, which ends the loop.
            while (::read(master_, buf, sizeof buf) > 0) {
            }
        }
        if (ended()) return status_;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    status_ = -1;
    return status_;
}

std::string StartedProcess::out() const { return ReadFileBytes(out_); }

std::string StartedProcess::err() const { return ReadFileBytes(err_); }

}  // namespace kelvane::test
