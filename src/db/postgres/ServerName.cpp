#include "ServerName.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "db/Error.h"

namespace kelvane::db::postgres {

namespace {

struct OptionsFree {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

std::string valueOf(const PQconninfoOption* options, std::string_view keyword) {
    for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (keyword == o->keyword && o->val) return o->val;
    }
    return {};
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t h = 14695981039346656037ull) {
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string ShownPart(std::string_view name) {
    if (!IsServerUri(name)) return std::string(name.substr(0, 5)) + "...";
    const std::size_t start = name.find("//") + 2;
    std::string out(name.substr(0, start));
    const std::size_t end = std::min(name.find_first_of("/?", start), name.size());
    const std::string_view authority = name.substr(start, end - start);
    // libpq takes the user from before the first '@'; a password would follow a ':' in it.
    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos)
        out += std::string(authority.substr(0, std::min(authority.find(':'), at))) + "@";
    return out + "...";
}

namespace {

bool IsSecretKeyword(std::string_view keyword) {
    return keyword == "password" || keyword == "sslpassword";
}

// Whether libpq would take `value` of dbname as a connection string of its own, as it does
// with the first dbname it is given.
bool IsConnectionString(std::string_view value) {
    return IsServerUri(value) || value.find('=') != std::string_view::npos;
}

// Whether the options, as libpq decoded them (quotes, escapes, percent-encoding and blanks
// before '=' all undone), give a secret: a password, also inside a dbname that libpq would
// read as a connection string of its own. A dbname that cannot be read counts as holding one.
bool HoldsSecret(const PQconninfoOption* options, int depth = 0) {
    for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (!o->val) continue;
        if (IsSecretKeyword(o->keyword)) return true;
        if (std::string_view(o->keyword) == "dbname" && IsConnectionString(o->val)) {
            if (depth > 2) return true;
            char* err = nullptr;
            Options inner(PQconninfoParse(o->val, &err));
            PQfreemem(err);
            if (!inner || HoldsSecret(inner.get(), depth + 1)) return true;
        }
    }
    return false;
}

// libpq's reason for refusing a name, without the pieces of the name it quotes (any of which
// may be a password): only a quoted single character ("=", "]") stays.
std::string ReasonWithoutQuotes(std::string why) {
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    std::string out;
    for (std::size_t i = 0; i < why.size(); ++i) {
        if (why[i] != '"') {
            out += why[i] == '\n' || why[i] == '\t' ? ' ' : why[i];
            continue;
        }
        const std::size_t close = why.find('"', i + 1);
        if (close == std::string::npos) break;
        out += close == i + 2 ? why.substr(i, 3) : "\"...\"";
        i = close;
    }
    return out;
}

}  // namespace

std::string WithoutPassword(std::string_view name) {
    const std::string text(name);
    char* err = nullptr;
    Options parsed(PQconninfoParse(text.c_str(), &err));
    PQfreemem(err);
    if (parsed && !HoldsSecret(parsed.get())) return text;
    return ShownPart(name);
}

ServerName ServerName::Parse(std::string_view text) {
    const std::string name(text);
    char* err = nullptr;
    Options parsed(PQconninfoParse(name.c_str(), &err));
    if (!parsed) {
        const std::string why = ReasonWithoutQuotes(err ? err : "out of memory");
        PQfreemem(err);
        throw Error("'" + ShownPart(name) + "' is not a usable name of a server database (" + why +
                    ")");
    }
    if (HoldsSecret(parsed.get())) {
        throw Error("The name of the server database '" + ShownPart(name) +
                    "' holds a password. Give the password in the database password setting "
                    "(or in ~/.pgpass) instead, so that it is never shown with the name.");
    }
    ServerName out;
    for (const PQconninfoOption* o = parsed.get(); o->keyword; ++o) {
        if (o->val) out.params_.emplace_back(o->keyword, o->val);
    }

    Options defaults(PQconndefaults());
    auto pick = [&](std::string_view keyword) {
        std::string v = valueOf(parsed.get(), keyword);
        return v.empty() ? valueOf(defaults.get(), keyword) : v;
    };
    out.host_ = pick("host");
    if (out.host_.empty()) out.host_ = pick("hostaddr");
    out.port_ = pick("port");
    if (out.port_.empty()) out.port_ = "5432";
    out.user_ = pick("user");
    out.database_ = pick("dbname");
    if (out.database_.empty()) out.database_ = out.user_;
    return out;
}

std::string ServerName::describe() const {
    const std::string host = host_.empty() ? "the local server's socket" : host_;
    return "database '" + database_ + "' on server '" + host + ":" + port_ + "'";
}

std::string ServerName::fileStem() const {
    const std::string host = host_.empty() ? "local" : host_;
    const std::string exact = host + "-" + port_ + "-" + database_;
    std::string safe;
    for (unsigned char c : exact) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        safe += keep ? static_cast<char>(c) : '_';
    }
    if (!safe.empty() && safe.front() == '.') safe.front() = '_';
    constexpr std::size_t kLongest = 160;
    if (safe != exact || safe.size() > kLongest) {
        if (safe.size() > kLongest) safe.resize(kLongest);
        std::uint64_t h = fnv1a(host);
        h = fnv1a(std::string_view("\0", 1), h);
        h = fnv1a(port_, h);
        h = fnv1a(std::string_view("\0", 1), h);
        h = fnv1a(database_, h);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        safe += "-";
        safe += hex;
    }
    return safe;
}

}  // namespace kelvane::db::postgres
