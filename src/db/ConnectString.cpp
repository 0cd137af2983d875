#include "ConnectString.h"

#include "SqlText.h"

namespace kelvane::db::detail {

std::string PasswordOf(std::string_view connect) {
    constexpr std::string_view key = "PWD=";
    // Adding on the left avoids an unsigned wraparound when the text is shorter than the key; the
    // loop then never runs.
    for (std::size_t i = 0; i + key.size() <= connect.size(); ++i) {
        if (SameName(connect.substr(i, key.size()), key))
            return std::string(connect.substr(i + key.size()));
    }
    return {};
}

}  // namespace kelvane::db::detail
