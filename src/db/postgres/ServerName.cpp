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

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool isUri(std::string_view name) {
    return startsWithNoCase(name, "postgresql://") || startsWithNoCase(name, "postgres://");
}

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

bool IsServerName(std::string_view name) { return isUri(name) || startsWithNoCase(name, "host="); }

std::string WithoutPassword(std::string_view name) {
    std::string out(name);
    if (isUri(out)) {
        // postgresql://user:secret@host/... : the secret is between the first ':' after the
        // scheme and the last '@' of the authority.
        const std::size_t start = out.find("//") + 2;
        const std::size_t end = out.find_first_of("/?", start);
        const std::string_view authority =
            std::string_view(out).substr(start, end == std::string::npos ? end : end - start);
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            const std::size_t colon = authority.substr(0, at).find(':');
            if (colon != std::string_view::npos) out.erase(start + colon, at - colon);
        }
    }
    // password=... as a keyword (spaces allowed around '=', the value maybe in quotes) or a
    // URI query parameter: the value is blanked.
    for (std::size_t at = 0; (at = out.find("password", at)) != std::string::npos;) {
        std::size_t k = at + 8;
        while (k < out.size() && out[k] == ' ') ++k;
        if (k >= out.size() || out[k] != '=') {
            at = k;
            continue;
        }
        ++k;
        while (k < out.size() && out[k] == ' ') ++k;
        std::size_t end = k;
        if (end < out.size() && out[end] == '\'') {
            for (++end; end < out.size() && out[end] != '\''; ++end) {
                if (out[end] == '\\') ++end;
            }
            end = std::min(end + 1, out.size());
        } else {
            while (end < out.size() && out[end] != ' ' && out[end] != '&') ++end;
        }
        out.replace(k, end - k, "***");
        at = k + 3;
    }
    return out;
}

ServerName ServerName::Parse(std::string_view text) {
    const std::string name(text);
    const std::string shown = WithoutPassword(name);
    char* err = nullptr;
    Options parsed(PQconninfoParse(name.c_str(), &err));
    if (!parsed) {
        std::string why = err ? err : "out of memory";
        PQfreemem(err);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        // libpq's text may quote a piece of the name, so it is shown only when the name holds
        // no password.
        if (shown != name) why = "the name cannot be read";
        throw Error("'" + shown + "' is not a usable name of a server database (" + why + ")");
    }
    ServerName out;
    for (const PQconninfoOption* o = parsed.get(); o->keyword; ++o) {
        if (!o->val) continue;
        if (std::string_view(o->keyword) == "password") {
            throw Error("The name of the server database '" + shown +
                        "' holds a password. Give the password in the database password setting "
                        "(or in ~/.pgpass) instead, so that it is never shown with the name.");
        }
        out.params_.emplace_back(o->keyword, o->val);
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
