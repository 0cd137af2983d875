#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelvane {

// The first free backup name for `target`: target + "." + three digits, numbers tried from 1
// (n = 1000 gives .000). nullopt when all 1000 names are taken.
std::optional<std::string> NextBackupName(const std::string& target,
                                          const std::function<bool(const std::string&)>& exists);

}  // namespace kelvane
