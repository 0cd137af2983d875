#pragma once

#include <stdexcept>
#include <string>

namespace kelvane {

// The settings file cannot be used (readable by others, unreadable); the text says which
// file and how to fix it, never the password.
class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database password: KELVANE_DB_PASSWORD when set, else Database/Password of the user's
// kelvane.conf, else empty. Throws SettingError.
std::string DatabasePassword();

// The settings file's path (in the user's configuration folder).
std::string PasswordSettingsFile();

}  // namespace kelvane
