#pragma once

#include <stdexcept>
#include <string>

namespace kelvane {

// The settings file cannot be used (readable by others, unreadable, malformed); the text says
// which file and how to fix it, never the password.
class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database password: KELVANE_DB_PASSWORD when set (even empty), else Database/Password of
// the user's kelvane.conf, else empty. A settings file that others than its owner may read is
// refused. Throws SettingError.
std::string DatabasePassword();

// The settings file's path: kelvane.conf in the user's configuration folder
// ($XDG_CONFIG_HOME, normally ~/.config).
std::string PasswordSettingsFile();

}  // namespace kelvane
