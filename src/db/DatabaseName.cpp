#include "DatabaseName.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "Error.h"
#include "jet/JetHeader.h"

namespace kelvane::db {

namespace {

// Enough of the first page for the Access signature and the version after it.
constexpr std::size_t kKindBytes = 0x18;

DatabaseKind kindOf(const OpenFile& file, const std::string& path) {
    std::array<std::uint8_t, kKindBytes> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n =
            ::pread(file.fd(), head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error("'" + path + "' cannot be read (" + std::strerror(errno) + ")");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    const auto format = jet::JetFormatOf(std::span(head.data(), got));
    if (!format) return DatabaseKind::Kelvane;
    switch (*format) {
        case jet::JetFormat::Jet3:
            return DatabaseKind::Jet3;
        case jet::JetFormat::Jet4:
            return DatabaseKind::Jet4;
        case jet::JetFormat::Ace:
            return DatabaseKind::Ace;
    }
    return DatabaseKind::Kelvane;
}

}  // namespace

DatabaseName DatabaseName::Parse(const std::string& text) {
    DatabaseName name;
    name.given_ = text;
    if (NamesServer(text)) {
        name.server_ = postgres::ServerName::Parse(text);
        name.kind_ = DatabaseKind::Server;
        name.path_ = text;
        return name;
    }
    return OfFile(text);
}

DatabaseName DatabaseName::OfFile(const std::string& path) {
    DatabaseName name;
    name.given_ = path;
    // Opened first, so that a missing file or a folder is refused with the engine's own words.
    const OpenFile file(path);
    name.id_ = file.id();
    name.kind_ = kindOf(file, path);
    name.path_ = RealPath(path);
    // Resolved after the open: a file put in the name's place in between is not taken for the
    // one that was read.
    RequireSameFile(IdOf(name.path_), name.id_, path);
    return name;
}

const postgres::ServerName& DatabaseName::server() const {
    if (!server_) throw Error("'" + given_ + "' names a file, not a server database");
    return *server_;
}

DatabaseName DatabaseName::withPath(const std::string& path) const {
    DatabaseName other = *this;
    other.path_ = path;
    return other;
}

}  // namespace kelvane::db
