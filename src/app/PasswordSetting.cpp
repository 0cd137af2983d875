#include "PasswordSetting.h"
namespace kelvane {
std::string DatabasePassword() { return {}; }
std::string PasswordSettingsFile() { return {}; }
}  // namespace kelvane
