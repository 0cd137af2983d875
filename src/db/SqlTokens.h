#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvane::db::detail {

// The tokens of a query in the engine's dialect, as far as the layer needs to read one:
// words (names and keywords), quoted names ("x", `x`, [x]), text literals, and anything else
// one character at a time (numbers as one token).
enum class TokenKind { Word, QuotedName, Literal, Other, End };

struct Token {
    TokenKind kind;
    std::size_t begin, end;  // byte range in the text
    std::string_view text;
};

// The tokens of `sql`, white space and comments left out, ending in one End token. Empty when
// the text has an unterminated quote or comment (the engine then reports it).
std::vector<Token> Tokens(std::string_view sql);

// Whether `t` is the word `word`, without regard to ASCII letter case.
bool IsWord(const Token& t, std::string_view word);

// Whether `t` is the one-character token `c`.
bool IsSymbol(const Token& t, char c);

}  // namespace kelvane::db::detail
