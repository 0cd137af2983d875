#pragma once

#include <optional>
#include <string>

#include "db/DatabaseName.h"

namespace kelvane {

// For an Access file chosen as the target that Kelvane cannot write (an Access 97 or an
// Access 2007 and later file): the message that names its format and gives the
// kelvane-convert command that makes a Kelvane file of it. Nothing for any other file.
std::optional<std::string> JetTargetRefusal(const db::DatabaseName& target);

}  // namespace kelvane
