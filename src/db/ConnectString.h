#pragma once

#include <string>
#include <string_view>

namespace kelvane::db::detail {

// The password of a connect string such as ";PWD=secret": everything after the first "PWD="
// (key in any letter case), which may be empty and may hold ';'. Empty without a "PWD=".
std::string PasswordOf(std::string_view connect);

}  // namespace kelvane::db::detail
