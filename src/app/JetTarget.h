#pragma once

#include <optional>
#include <string>

#include "db/DatabaseName.h"

namespace kelvane {

// Kelvane reads Access (Jet) files but writes only its own. For an Access file chosen as the
// target: the message that says so and gives the kelvane-convert command that makes a Kelvane
// file of it. Nothing for any other file.
std::optional<std::string> JetTargetRefusal(const db::DatabaseName& target);

}  // namespace kelvane
