#include "BackupName.h"

namespace kelvane {

std::optional<std::string> NextBackupName(const std::string& target,
                                          const std::function<bool(const std::string&)>& exists) {
    // From n = 1001 on the endings repeat, so 1000 numbers try every name there is.
    for (int n = 1; n <= 1000; ++n) {
        const std::string digits = "000" + std::to_string(n);
        const std::string candidate = target + "." + digits.substr(digits.size() - 3);
        if (!exists(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kelvane
