/*
 * Runs a program as a child process, feeds it its input, gathers what it prints on both output
 * streams and then reaps it. Standard output always goes through a pipe; standard input is a pipe
 * or a pseudo-terminal, and standard error can go to that terminal too. The parent closes its
 * copies of the child's ends before it reads, because a stream reports its end only once its last
 * writer is gone.
 */
#include "RunProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kelvane::test {

namespace {

// Reads until end or error; on a non-blocking descriptor it also stops when nothing is waiting.
void drain(int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    int out[2], err[2], in[2] = {-1, -1};
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    int ptyMaster = -1, ptySlave = -1;
    if (options.terminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = options.columns;
        if (openpty(&ptyMaster, &ptySlave, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
    } else if (pipe(in) != 0) {
        throw std::runtime_error("pipe failed");
    }

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.terminal) {
            // Only a session leader without a controlling terminal can take one, so setsid has to
            // come before TIOCSCTTY.
            setsid();
            ioctl(ptySlave, TIOCSCTTY, 0);
            dup2(ptySlave, STDIN_FILENO);
        } else {
            dup2(in[0], STDIN_FILENO);
        }
        dup2(out[1], STDOUT_FILENO);
        dup2(options.terminal && options.errorsOnTerminal ? ptySlave : err[1], STDERR_FILENO);
        // The pipe ends go too: a child still holding in[1] would never see the end of its own
        // input.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : options.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit leaves the buffers and exit handlers copied from the parent alone; 127 means the
        // program could not be started, 126 above that its folder could not be entered.
        _exit(127);
    }

    close(out[1]);
    close(err[1]);
    if (options.terminal) {
        close(ptySlave);
        if (!options.input.empty())
            (void)!write(ptyMaster, options.input.data(), options.input.size());
    } else {
        close(in[0]);
        if (!options.input.empty()) (void)!write(in[1], options.input.data(), options.input.size());
        close(in[1]);
    }

    ProcessResult result;
    // What the terminal shows is read from its master side, which reports an error instead
    // of an end once the child has gone.
    const bool errOnPty = options.terminal && options.errorsOnTerminal;
    if (errOnPty) {
        close(err[0]);
        err[0] = ptyMaster;
        // The read loop now owns and closes this descriptor, so the block after the loop must not.
        ptyMaster = -1;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (auto& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(p.fd, buf, sizeof buf);
            if (n > 0) {
                (p.fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                close(p.fd);
                // poll skips negative descriptors, so a finished stream can keep its place in the
                // array.
                p.fd = -1;
                --open;
            }
        }
    }
    if (ptyMaster >= 0) {
        std::string echoed;
        // Without this, drain would block for as long as some process still held the slave side
        // open.
        fcntl(ptyMaster, F_SETFL, O_NONBLOCK);
        drain(ptyMaster, echoed);
        close(ptyMaster);
    }
    int status = 0;
    // Reaped only after both streams ended: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace kelvane::test
