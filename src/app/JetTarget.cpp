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
    std::string what;
    switch (name.kind()) {
        case db::DatabaseKind::Jet3:
            what =
                "' is an Access 97 (Jet 3) database. Kelvane reads Access files but writes "
                "only its own database files and Access 2000-2003 (Jet 4) files, so it "
                "cannot import into this one.";
            break;
        case db::DatabaseKind::Ace:
            what =
                "' is an Access 2007 or later (ACE, .accdb) database. Kelvane reads Access "
                "files but writes only its own database files and Access 2000-2003 (Jet 4) "
                "files, so it cannot import into this one.";
            break;
        default:
            // Jet 4: read in place, but records are not saved into it yet.
            what =
                "' is an Access (Jet) database. Kelvane reads Access files but writes only "
                "its own database files, so it cannot import into this one.";
            break;
    }
    return "'" + target + what + " Make a Kelvane copy of it with\n\n    kelvane-convert " +
           shellWord(target) + " " + shellWord(copy) +
           "\n\nand choose the copy as the file to import to.";
}

}  // namespace kelvane
