#include "JetTarget.h"

#include <filesystem>

namespace kelvane {

namespace {

// A path as one shell word.
std::string shellWord(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

std::optional<std::string> JetTargetRefusal(const db::DatabaseName& name) {
    if (!name.isAccess()) return std::nullopt;
    const std::string& target = name.given();
    const std::filesystem::path path(target);
    const std::string copy =
        (path.parent_path() / (path.stem().string() + "-kelvane" + path.extension().string()))
            .string();
    return "'" + target +
           "' is an Access (Jet) database. Kelvane reads Access files but writes only its own "
           "database files, so it cannot import into this one. Make a Kelvane copy of it with\n\n"
           "    kelvane-convert " +
           shellWord(target) + " " + shellWord(copy) +
           "\n\nand choose the copy as the file to import to.";
}

}  // namespace kelvane
