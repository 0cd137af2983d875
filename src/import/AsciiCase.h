#pragma once

#include <cstddef>
#include <string_view>

namespace kelvane {

// Whether two names are equal when ASCII letters are compared without regard to case, as
// column names and character-set names are.
inline bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace kelvane
