#pragma once

#include <iostream>
#include <string>

namespace kelvane::convert {

// kelvane-convert's own message on standard error, and the exit status that goes with it.
inline int Report(int status, const std::string& text) {
    std::cerr << "kelvane-convert: " << text << std::endl;
    return status;
}

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

inline std::string Unreadable(const std::string& path, const std::string& why) {
    return Quoted(path) + " could not be read as an Access database: " + why;
}

}  // namespace kelvane::convert
