#pragma once

#include <string>

namespace kelvane {

// The name as messages may show it: a server name with any password written into it blanked
// out; a file path as it is.
std::string ShownName(const std::string& name);

// Refuses, before anything is backed up or opened, a server name that cannot be used: one that
// holds a password, or one that cannot be read. Throws std::runtime_error "Cannot open the
// `which` database: ..." with a text that never repeats the password. Nothing for a file path.
void CheckServerName(const std::string& name, const std::string& which);

}  // namespace kelvane
