#pragma once

#include <string>
#include <string_view>

namespace kelvane::db::detail {

// `text` upper-cased: UTF-8 decoded and each character mapped by the C.UTF-8 locale (ASCII
// letters only when that locale is missing). Bytes that are not valid UTF-8 pass unchanged.
std::string UpperCase(std::string_view text);

}  // namespace kelvane::db::detail
