/*
 * Cuts query text into tokens in one pass from left to right, dropping white space and comments.
 * Each token's text is a view into the caller's string, so that string must outlive the tokens.
 * Callers tell a failed scan from an empty query by the End token: the first has no tokens at all,
 * the second has just End.
 */
#include "SqlTokens.h"

#include <cctype>

#include "SqlText.h"

namespace kelvane::db::detail {

namespace {

// Bytes from 0x80 up count as word characters, so a UTF-8 name stays in one token.
bool wordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

}  // namespace

std::vector<Token> Tokens(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto closeAt = [&](std::size_t from, char close, bool doubled) -> std::size_t {
        for (std::size_t k = from; k < s.size(); ++k) {
            if (s[k] != close) continue;
            // In 'it''s' the quotes at 3 and 4 are skipped as a pair, and the one at 6 closes the
            // token, giving 7 as its end.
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
            // A line comment may end with the text; an open block comment fails the scan.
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
        TokenKind kind;
        if (c == '\'') {
            end = closeAt(i + 1, '\'', true), kind = TokenKind::Literal;
        } else if (c == '"' || c == '`') {
            end = closeAt(i + 1, static_cast<char>(c), true), kind = TokenKind::QuotedName;
        } else if (c == '[') {
            end = closeAt(i + 1, ']', false), kind = TokenKind::QuotedName;
        } else if (wordChar(c)) {
            end = i + 1;
            while (end < s.size() && wordChar(static_cast<unsigned char>(s[end]))) ++end;
            // The first character decides: 2a is Other, a2 is a Word.
            kind = std::isdigit(c) ? TokenKind::Other : TokenKind::Word;
        } else {
            end = i + 1, kind = TokenKind::Other;
        }
        if (end == std::string_view::npos) return {};
        out.push_back({kind, i, end, s.substr(i, end - i)});
        i = end;
    }
    out.push_back({TokenKind::End, s.size(), s.size(), {}});
    return out;
}

bool IsWord(const Token& t, std::string_view word) {
    return t.kind == TokenKind::Word && SameName(t.text, word);
}

bool IsSymbol(const Token& t, char c) {
    return t.kind == TokenKind::Other && t.text.size() == 1 && t.text.front() == c;
}

}  // namespace kelvane::db::detail
