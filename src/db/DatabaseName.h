#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/RealFile.h"
#include "postgres/ServerName.h"

namespace kelvane::db {

// What kind of database a name leads to. A file's kind is read from its first bytes: an
// Access file by its signature and version, anything else is taken for a Kelvane file (plain
// or encrypted, which its engine tells apart when it opens it).
enum class DatabaseKind { Kelvane, Jet3, Jet4, Ace, Server };

// A database as the operator named it, taken apart once where the name is given: a file by its
// real path, its identity and its kind, a server database by its parsed name. Everything after
// that asks this value, never the text, what the name leads to.
class DatabaseName {
public:
    // A server name ("postgresql://...", "postgres://...", "host=...") is parsed and checked
    // (a name holding a password is refused); any other text names a file, which is opened
    // once, without waiting, to learn its identity and read its kind. Throws Error naming
    // the fault as the engine would: "Could not find file 'x'.", "'x' is not a file", ...
    static DatabaseName Parse(const std::string& text);
    // A name that can only be a file's (a tool that reads files alone): opened as Parse opens
    // a file, whatever the text looks like, so that a file called "host=x" is that file.
    static DatabaseName OfFile(const std::string& path);

    // Whether `text` names a server database rather than a file, judged on the text alone:
    // for a name that must be told apart before any file of that name need exist (a name
    // typed into a box, the new file a conversion writes, the database a backup goes back
    // into). Everything that has the value asks the value instead.
    static bool NamesServer(std::string_view text);

    // The text as the operator gave it.
    const std::string& given() const noexcept { return given_; }
    DatabaseKind kind() const noexcept { return kind_; }
    bool isServer() const noexcept { return kind_ == DatabaseKind::Server; }
    // An Access (Jet or ACE) file.
    bool isAccess() const noexcept {
        return kind_ == DatabaseKind::Jet3 || kind_ == DatabaseKind::Jet4 ||
               kind_ == DatabaseKind::Ace;
    }

    // A file's real path; a server's name as given.
    const std::string& path() const noexcept { return path_; }
    // A file's device and inode; zero for a server.
    const FileId& id() const noexcept { return id_; }
    // A server's parsed name; throws Error for a file.
    const postgres::ServerName& server() const;

    // The same file under another path: what a lock held on it already calls it, so that one
    // name serves the file from start to end.
    DatabaseName withPath(const std::string& path) const;

private:
    DatabaseName() = default;
    std::string given_;
    DatabaseKind kind_ = DatabaseKind::Kelvane;
    std::string path_;
    FileId id_;
    std::optional<postgres::ServerName> server_;
};

}  // namespace kelvane::db
