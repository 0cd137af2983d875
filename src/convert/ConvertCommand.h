#pragma once

#include <string>
#include <variant>

namespace kelvane::convert {

// What kelvane-convert's command line asks for.
struct ConvertRequest {
    std::string source;
    std::string target;
    bool passwordFromStdin = false;
};

// Reads the command line: the request, or the exit status of a command that ends here
// (--help and --version printed, or a usage error reported).
std::variant<int, ConvertRequest> ParseConvertCommand(int argc, char** argv);

// The tables of `source` (an Access file when `jet`, else a Kelvane file) moved into the
// server database `target`: the exit status.
using ServerConversion = int (*)(const std::string& source, bool jet, const std::string& target,
                                 std::string& password);

// Runs the request: reads the password (standard input or the setting), checks the source and
// converts it into a new Kelvane file, or hands it to `toServer` when the target is a server
// database. Returns the exit status (ConvertExit.h).
int RunConvertCommand(const ConvertRequest& request, ServerConversion toServer);

}  // namespace kelvane::convert
