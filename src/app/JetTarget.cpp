/*
 * Turns an Access target of a kind that cannot be written into a refusal text, which OpenDB throws
 * before it locks or backs up the target; nullopt lets the opening go on.
 */
#include "JetTarget.h"

#include <filesystem>

namespace kelvane {

namespace {

// A path as one shell word.
std::string shellWord(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds \' and
        // reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

std::optional<std::string> JetTargetRefusal(const db::DatabaseName& name) {
    // Access 2000-2003 files are written in place.
    if (!name.isAccess() || name.kind() == db::DatabaseKind::Jet4) return std::nullopt;
    const std::string& target = name.given();
    const std::filesystem::path path(target);
    // The copy stays in the target's folder and keeps its extension: /data/acc.mdb gives
    // /data/acc-kelvane.mdb.
    const std::string copy =
        (path.parent_path() / (path.stem().string() + "-kelvane" + path.extension().string()))
            .string();
    // Both texts begin with the quote that closes the name in the return below. Every kind but
    // Jet3 that gets here is described as ACE.
    const std::string what =
        name.kind() == db::DatabaseKind::Jet3
            ? "' is an Access 97 (Jet 3) database. Kelvane reads Access files but writes only "
              "its own database files and Access 2000-2003 (Jet 4) files, so it cannot import "
              "into this one."
            : "' is an Access 2007 or later (ACE, .accdb) database. Kelvane reads Access files "
              "but writes only its own database files and Access 2000-2003 (Jet 4) files, so it "
              "cannot import into this one.";
    return "'" + target + what + " Make a Kelvane copy of it with\n\n    kelvane-convert " +
           shellWord(target) + " " + shellWord(copy) +
           "\n\nand choose the copy as the file to import to.";
}

}  // namespace kelvane
