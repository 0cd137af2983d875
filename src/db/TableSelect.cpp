#include "TableSelect.h"

#include <cctype>
#include <vector>

#include "SqlText.h"

namespace kelvane::db::detail {

namespace {

enum class Kind { Word, QuotedName, Literal, Other, End };

struct Token {
    Kind kind;
    std::size_t begin, end;  // byte range in the text
    std::string_view text;
};

bool wordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// Splits the text into tokens, leaving out white space and comments. Empty when the text
// has an unterminated quote or comment (the engine then reports it).
std::vector<Token> tokens(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto closeAt = [&](std::size_t from, char close, bool doubled) -> std::size_t {
        for (std::size_t k = from; k < s.size(); ++k) {
            if (s[k] != close) continue;
            if (doubled && k + 1 < s.size() && s[k + 1] == close) {
                ++k;
                continue;
            }
            return k + 1;
        }
        return std::string_view::npos;
    };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (s.substr(i, 2) == "--") {
            const std::size_t nl = s.find('\n', i);
            i = nl == std::string_view::npos ? s.size() : nl + 1;
            continue;
        }
        if (s.substr(i, 2) == "/*") {
            const std::size_t close = s.find("*/", i + 2);
            if (close == std::string_view::npos) return {};
            i = close + 2;
            continue;
        }
        std::size_t end;
        Kind kind;
        if (c == '\'') {
            end = closeAt(i + 1, '\'', true), kind = Kind::Literal;
        } else if (c == '"' || c == '`') {
            end = closeAt(i + 1, static_cast<char>(c), true), kind = Kind::QuotedName;
        } else if (c == '[') {
            end = closeAt(i + 1, ']', false), kind = Kind::QuotedName;
        } else if (wordChar(c)) {
            end = i + 1;
            while (end < s.size() && wordChar(static_cast<unsigned char>(s[end]))) ++end;
            kind = std::isdigit(c) ? Kind::Other : Kind::Word;
        } else {
            end = i + 1, kind = Kind::Other;
        }
        if (end == std::string_view::npos) return {};
        out.push_back({kind, i, end, s.substr(i, end - i)});
        i = end;
    }
    out.push_back({Kind::End, s.size(), s.size(), {}});
    return out;
}

bool isWord(const Token& t, std::string_view word) {
    return t.kind == Kind::Word && SameName(t.text, word);
}

bool isName(const Token& t) {
    if (t.kind == Kind::QuotedName) return true;
    if (t.kind != Kind::Word) return false;
    for (std::string_view keyword : {"from", "distinct", "all", "as", "select", "where"}) {
        if (SameName(t.text, keyword)) return false;
    }
    return true;
}

std::string unquoted(const Token& t) {
    if (t.kind != Kind::QuotedName) return std::string(t.text);
    const char open = t.text.front();
    const char close = open == '[' ? ']' : open;
    std::string name;
    const std::string_view inner = t.text.substr(1, t.text.size() - 2);
    for (std::size_t k = 0; k < inner.size(); ++k) {
        name += inner[k];
        if (open != '[' && inner[k] == close) ++k;  // a doubled quote stands for one
    }
    return name;
}

}  // namespace

std::optional<TableSelect> ParseTableSelect(std::string_view sql) {
    const std::vector<Token> t = tokens(sql);
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    if (!isWord(t[i++], "select")) return std::nullopt;

    const std::size_t columnsBegin = t[i].begin;
    if (t[i].kind == Kind::Other && t[i].text == "*") {
        ++i;
    } else {
        for (;;) {
            if (!isName(t[i++])) return std::nullopt;
            if (t[i].kind == Kind::Other && t[i].text == ",") {
                ++i;
                continue;
            }
            break;
        }
    }
    const std::size_t columnsEnd = t[i - 1].end;
    if (!isWord(t[i++], "from")) return std::nullopt;
    const Token& table = t[i++];
    if (!isName(table)) return std::nullopt;

    // What follows the table: nothing, a where clause or an order; nothing that joins, groups
    // or combines rows, and no second statement.
    const Token& next = t[i];
    const bool restOk = next.kind == Kind::End || isWord(next, "where") ||
                        (isWord(next, "order") && isWord(t[i + 1], "by")) ||
                        (next.kind == Kind::Other && next.text == ";");
    if (!restOk) return std::nullopt;
    int depth = 0;
    bool ordering = false;
    std::size_t restEnd = sql.size();
    for (std::size_t k = i; t[k].kind != Kind::End; ++k) {
        const Token& tok = t[k];
        if (tok.kind == Kind::Other && tok.text == "(") ++depth;
        if (tok.kind == Kind::Other && tok.text == ")") --depth;
        if (depth != 0) continue;
        if (isWord(tok, "by") && isWord(t[k - 1], "order")) ordering = true;
        if (isWord(tok, "limit")) ordering = false;
        // "order by 2" names a column of the select list, which the row-id query lacks.
        const bool termStart = isWord(tok, "by") || (tok.kind == Kind::Other && tok.text == ",");
        if (ordering && termStart && t[k + 1].kind == Kind::Other &&
            std::isdigit(static_cast<unsigned char>(t[k + 1].text.front())))
            return std::nullopt;
        if (tok.kind == Kind::Other && tok.text == ";") {
            if (t[k + 1].kind != Kind::End) return std::nullopt;
            restEnd = tok.begin;
            break;
        }
        for (std::string_view word :
             {"group", "having", "union", "intersect", "except", "join", "window"}) {
            if (isWord(tok, word)) return std::nullopt;
        }
    }
    TableSelect out;
    out.table = unquoted(table);
    out.columns = std::string(sql.substr(columnsBegin, columnsEnd - columnsBegin));
    out.rest = std::string(sql.substr(table.end, restEnd - table.end));
    return out;
}

}  // namespace kelvane::db::detail
