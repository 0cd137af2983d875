// Telling a server name from a file name needs no libpq: a program that only writes files can
// tell them apart without loading it.
#include "ServerName.h"

namespace kelvane::db::postgres {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsServerUri(std::string_view name) {
    return startsWithNoCase(name, "postgresql://") || startsWithNoCase(name, "postgres://");
}

bool IsServerName(std::string_view name) {
    return IsServerUri(name) || startsWithNoCase(name, "host=");
}

}  // namespace kelvane::db::postgres
