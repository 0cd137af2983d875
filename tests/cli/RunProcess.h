#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

struct ProcessResult {
    int exitStatus = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string workingDir;
    // Variables set (or, with nullopt, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    // Fed to standard input (closed afterwards); with `terminal` it is typed on a
    // pseudo-terminal instead, which is then the child's standard input.
    std::string input;
    bool terminal = false;
    // With `terminal`: standard error goes to the pseudo-terminal too (`columns` wide), and
    // `err` holds what the terminal showed, the echo of the input included.
    bool errorsOnTerminal = false;
    unsigned short columns = 100;
};

// Runs a program to its end and collects what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

}  // namespace kelvane::test
