#include "BackupName.h"
namespace kelvane {
std::optional<std::string> NextBackupName(const std::string&, const std::function<bool(const std::string&)>&) { return std::nullopt; }
}  // namespace kelvane
