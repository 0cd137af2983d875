/*
 * Locates the helper program and replaces the running process with it. The lookup starts from the
 * folder of the running binary and gives an empty string when nothing executable is found, which
 * the launch reports instead of trying to exec.
 */
#include "ServerConverter.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ConvertExit.h"
#include "ConvertMessages.h"

namespace kelvane::convert {

namespace {

constexpr const char* kProgram = "kelvane-convert-server";

bool isExecutable(const std::filesystem::path& path) {
    std::error_code ec;
    // The access check alone would also pass a folder that may be searched.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ServerConverterProgram() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto beside = self.parent_path() / kProgram;
    if (isExecutable(beside)) return beside.string();
#ifdef KELVANE_SERVER_CONVERTER_DIR
    const auto installed =
        (self.parent_path() / KELVANE_SERVER_CONVERTER_DIR / kProgram).lexically_normal();
    if (isExecutable(installed)) return installed.string();
#endif
    return {};
}

int RunServerConverter(char** argv) {
    const std::string program = ServerConverterProgram();
    if (program.empty())
        return Report(kExitUsage,
                      "the conversion into a server database needs kelvane-convert-server, "
                      "which is not installed with this program");
    // A successful execv discards the stream buffers with the rest of the process, so pending
    // output goes out first.
    std::cout.flush();
    std::cerr.flush();
    ::execv(program.c_str(), argv);
    // Reached only when execv failed; errno is saved before building the message can change it.
    const int err = errno;
    return Report(kExitUsage, Quoted(program) + " cannot be run (" + ::strerror(err) + ")");
}

}  // namespace kelvane::convert
