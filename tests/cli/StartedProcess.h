#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

// A kelvane-import started and not waited for: its standard output and error go to files in
// `folder` (its working folder), and with `terminal` its standard input is a pseudo-terminal
// that `type` writes to. Killed, if still running, when the object goes.
class StartedProcess {
public:
    StartedProcess(const std::vector<std::string>& args, const std::string& folder,
                   const std::map<std::string, std::optional<std::string>>& env, bool terminal);
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    ~StartedProcess();

    bool started() const { return pid_ > 0; }
    void type(const std::string& text) const;
    // The exit status (-1 when killed), waiting up to two minutes, then killing it.
    int wait();
    // Whether it has ended, without waiting.
    bool ended();
    std::string out() const;
    std::string err() const;

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -2;  // -2: not waited for yet
};

}  // namespace kelvane::test
