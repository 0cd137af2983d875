/*
 * Cuts a statement into tokens, finds out which of them name tables, and writes the statement
 * again with PostgreSQL's parameters and catalogue spellings. The tokenizer covers every byte, so
 * gaps, literals and punctuation can be copied through as they are. Table positions are worked out
 * in a pass of their own before any output, because a select list comes before the FROM that tells
 * which tables its columns belong to. A Resolver then looks each name up, trying the tables of the
 * statement first.
 */
#include "Dialect.h"

#include <array>
#include <cctype>
#include <optional>

#include "db/Error.h"
#include "db/SqlText.h"

namespace kelvane::db::postgres {

namespace {

// Gap is white space or a comment; Other is a number, a punctuation character or the pair "::".
enum class Kind { Gap, Literal, QuotedName, Word, Param, Other };

// `text` is a view into the statement, quotes and prefixes included, so the statement must outlive
// its tokens.
struct Token {
    Kind kind;
    std::string_view text;
};

bool wordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool wordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

[[noreturn]] void unterminated(const char* what) {
    throw Error(std::string("Syntax error: unterminated ") + what + " in the query.");
}

// The end of a quoted run that starts at `from` (just after the opening quote); a doubled
// closing quote stands for one; with `backslash`, a backslash escapes the next byte.
std::size_t closing(std::string_view s, std::size_t from, char close, bool doubled, bool backslash,
                    const char* what) {
    // Returns the offset just past the closing quote. For 'it''s' with `from` 1, the quote at 3 is
    // followed by another, so both are skipped; the one at 6 closes the run and the result is 7.
    for (std::size_t k = from; k < s.size(); ++k) {
        // Tested before the quote, so that an escaped quote cannot end the run.
        if (backslash && s[k] == '\\') {
            ++k;
            continue;
        }
        if (s[k] != close) continue;
        if (doubled && k + 1 < s.size() && s[k + 1] == close) {
            ++k;
            continue;
        }
        return k + 1;
    }
    unterminated(what);
}

// A dollar-quote opening ("$$" or "$tag$") at `i`, or nullopt.
std::optional<std::string_view> dollarTag(std::string_view s, std::size_t i) {
    if (s[i] != '$') return std::nullopt;
    std::size_t k = i + 1;
    // A digit after the dollar sign means a parameter such as $1, not a quoting tag.
    if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
    while (k < s.size() && s[k] != '$') {
        const auto c = static_cast<unsigned char>(s[k]);
        if (!(std::isalnum(c) || c == '_' || c >= 0x80)) return std::nullopt;
        ++k;
    }
    if (k >= s.size()) return std::nullopt;
    return s.substr(i, k - i + 1);
}

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    // Takes the bytes from `i` up to `end` as one token and moves `i` there, so a branch that
    // pushes must pass an `end` beyond `i` for the loop to advance.
    auto push = [&](Kind kind, std::size_t end) {
        out.push_back({kind, s.substr(i, end - i)});
        i = end;
    };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            std::size_t end = i;
            while (end < s.size() && std::isspace(static_cast<unsigned char>(s[end]))) ++end;
            push(Kind::Gap, end);
        } else if (s.substr(i, 2) == "--") {
            const std::size_t nl = s.find('\n', i);
            // The line break belongs to the comment's gap; a comment on the last line runs to the
            // end of the text.
            push(Kind::Gap, nl == std::string_view::npos ? s.size() : nl + 1);
        } else if (s.substr(i, 2) == "/*") {
            // PostgreSQL nests block comments.
            int depth = 0;
            std::size_t k = i;
            do {
                if (k + 1 >= s.size()) unterminated("comment");
                if (s.substr(k, 2) == "/*") {
                    ++depth, k += 2;
                } else if (s.substr(k, 2) == "*/") {
                    --depth, k += 2;
                } else {
                    ++k;
                }
            } while (depth > 0);
            push(Kind::Gap, k);
        } else if (c == '\'') {
            push(Kind::Literal, closing(s, i + 1, '\'', true, false, "text literal"));
        } else if ((c == 'e' || c == 'E') && i + 1 < s.size() && s[i + 1] == '\'' &&
                   (out.empty() || out.back().kind != Kind::Word)) {
            // The E prefix turns on backslash escapes, so E'a\'b' is a single literal; the scan
            // starts at i + 2, past the E and the opening quote.
            push(Kind::Literal, closing(s, i + 2, '\'', true, true, "text literal"));
        } else if (const auto tag = dollarTag(s, i)) {
            // Only the same tag closes the text, so "$a$ x $$ y $a$" is one literal with "$$"
            // inside it.
            const std::size_t close = s.find(*tag, i + tag->size());
            if (close == std::string_view::npos) unterminated("dollar-quoted text");
            push(Kind::Literal, close + tag->size());
        } else if (c == '"') {
            push(Kind::QuotedName, closing(s, i + 1, '"', true, false, "quoted name"));
        } else if (c == '`') {
            push(Kind::QuotedName, closing(s, i + 1, '`', true, false, "quoted name"));
        } else if (c == '[') {
            push(Kind::QuotedName, closing(s, i + 1, ']', false, false, "bracketed name"));
        } else if (c == '?') {
            // The digits of "?12" stay with the question mark; a bare "?" makes a token of length
            // 1, which the rewriting tells apart by that length.
            std::size_t end = i + 1;
            while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
            push(Kind::Param, end);
        } else if (wordStart(c)) {
            std::size_t end = i + 1;
            while (end < s.size() && wordChar(static_cast<unsigned char>(s[end]))) ++end;
            push(Kind::Word, end);
        } else if (std::isdigit(c)) {
            std::size_t end = i + 1;
            // Letters are taken into the number so that the "e5" of "1e5" does not become a word
            // and get looked up as a column.
            while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) ||
                                      s[end] == '.' || s[end] == '_'))
                ++end;
            push(Kind::Other, end);
        } else if (s.substr(i, 2) == "::") {
            // Kept as one token so that the rewriting can recognise the type name that follows a
            // cast.
            push(Kind::Other, i + 2);
        } else {
            push(Kind::Other, i + 1);
        }
    }
    return out;
}

// Words that keep their SQL meaning even where a column of that name exists.
constexpr std::array kKeywords = {
    "all",     "alter",   "and",        "any",       "as",     "asc",        "between",   "by",
    "case",    "cast",    "check",      "collate",   "column", "constraint", "create",    "cross",
    "default", "delete",  "desc",       "distinct",  "drop",   "else",       "end",       "escape",
    "except",  "exists",  "false",      "fetch",     "for",    "foreign",    "from",      "full",
    "group",   "having",  "ilike",      "in",        "inner",  "insert",     "intersect", "into",
    "is",      "isnull",  "join",       "key",       "left",   "like",       "limit",     "natural",
    "not",     "notnull", "null",       "nulls",     "offset", "on",         "or",        "order",
    "outer",   "primary", "references", "returning", "right",  "select",     "set",       "similar",
    "some",    "table",   "then",       "true",      "union",  "unique",     "update",    "using",
    "values",  "when",    "where",      "with",      "first",  "last",       "only",      "rows",
    "row",     "if",      "add",        "index",
};

bool isKeyword(std::string_view word) {
    for (const char* k : kKeywords) {
        if (detail::SameName(word, k)) return true;
    }
    return false;
}

// Words after which a name is a table's.
bool introducesTable(std::string_view word) {
    for (const char* k : {"from", "join", "into", "update", "table"}) {
        if (detail::SameName(word, k)) return true;
    }
    return false;
}

// Takes a QuotedName token with both its quotes, at least two characters, as the tokenizer makes
// them. A doubled quote gives one: "a""b" becomes a"b. Brackets have no doubling, so their content
// is taken as it stands.
std::string unquoted(std::string_view t) {
    const char open = t.front();
    const char close = open == '[' ? ']' : open;
    std::string name;
    const std::string_view inner = t.substr(1, t.size() - 2);
    for (std::size_t k = 0; k < inner.size(); ++k) {
        name += inner[k];
        if (open != '[' && inner[k] == close) ++k;
    }
    return name;
}

// Finds the catalogue's spelling of a name. It keeps a reference to the catalogue and pointers
// into its table list, so the CatalogueNames must stay alive and unchanged while the Resolver is
// in use.
class Resolver {
public:
    explicit Resolver(const CatalogueNames& names) : names_(names) {}

    // Records a table the statement names, for column() to search first; a name the catalogue
    // lacks adds nothing.
    void nameTable(std::string_view name) {
        for (const auto& t : names_.tables) {
            if (detail::SameName(t.name, name)) named_.push_back(&t);
        }
    }

    std::optional<std::string> table(std::string_view name) const {
        // An exact match wins over one that ignores case, since PostgreSQL can hold both "Item"
        // and "item"; if only the case-blind pass matches, the first in catalogue order is taken.
        for (const auto& t : names_.tables) {
            if (t.name == name) return t.name;
        }
        for (const auto& t : names_.tables) {
            if (detail::SameName(t.name, name)) return t.name;
        }
        return std::nullopt;
    }

    std::optional<std::string> column(std::string_view name) const {
        // The tables of this statement first, then any table.
        for (const auto* t : named_) {
            if (auto c = columnOf(*t, name)) return c;
        }
        for (const auto& t : names_.tables) {
            if (auto c = columnOf(t, name)) return c;
        }
        return std::nullopt;
    }

private:
    static std::optional<std::string> columnOf(const CatalogueNames::Table& t,
                                               std::string_view name) {
        for (const auto& c : t.columns) {
            if (c == name) return c;
        }
        for (const auto& c : t.columns) {
            if (detail::SameName(c, name)) return c;
        }
        return std::nullopt;
    }

    const CatalogueNames& names_;
    std::vector<const CatalogueNames::Table*> named_;
};

}  // namespace

RewrittenSql RewriteForPostgres(std::string_view sql, const CatalogueNames& names) {
    const std::vector<Token> tokens = tokenize(sql);
    // The significant tokens (no gaps), by index into `tokens`.
    std::vector<std::size_t> sig;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Kind::Gap) sig.push_back(i);
    }
    // Gives the significant token at position `s`, or null past the end, so that looking one token
    // ahead needs no bounds check.
    auto at = [&](std::size_t s) -> const Token* {
        return s < sig.size() ? &tokens[sig[s]] : nullptr;
    };
    auto isWordToken = [](const Token* t, std::string_view w) {
        return t && t->kind == Kind::Word && detail::SameName(t->text, w);
    };
    auto isOther = [](const Token* t, std::string_view w) {
        return t && t->kind == Kind::Other && t->text == w;
    };

    // Which positions name a table: after FROM, JOIN, INTO, UPDATE, TABLE, and after a comma
    // of a FROM list.
    std::vector<bool> tablePosition(sig.size(), false);
    Resolver resolver(names);
    {
        // A comma introduces a table only at the parenthesis depth of its FROM. In "from a, b
        // where f(x, y)" the first comma marks b, WHERE closes the list, and the comma inside f( )
        // marks nothing.
        bool inFromList = false;
        int depth = 0, fromDepth = -1;
        for (std::size_t s = 0; s < sig.size(); ++s) {
            const Token& t = *at(s);
            if (isOther(&t, "(")) ++depth;
            if (isOther(&t, ")")) --depth;
            const Token* next = at(s + 1);
            const bool nameNext =
                next && (next->kind == Kind::Word || next->kind == Kind::QuotedName);
            if (t.kind == Kind::Word && introducesTable(t.text)) {
                if (detail::SameName(t.text, "from")) inFromList = true, fromDepth = depth;
                if (nameNext) tablePosition[s + 1] = true;
            } else if (inFromList && depth == fromDepth && isOther(&t, ",") && nameNext) {
                tablePosition[s + 1] = true;
            } else if (t.kind == Kind::Word && isKeyword(t.text) &&
                       !detail::SameName(t.text, "as") && !introducesTable(t.text)) {
                // A keyword such as WHERE or ORDER at the FROM's own depth ends the list, while
                // one inside parentheses leaves it open. AS is excepted, so that "from a as x, b"
                // still marks b.
                if (depth == fromDepth) inFromList = false;
            }
        }
        // All named tables must be registered before the output loop starts, because column()
        // depends on them from the first select item on.
        for (std::size_t s = 0; s < sig.size(); ++s) {
            if (!tablePosition[s]) continue;
            const Token& t = *at(s);
            resolver.nameTable(t.kind == Kind::QuotedName ? unquoted(t.text) : std::string(t.text));
        }
    }

    RewrittenSql out;
    int nextParam = 0;
    // Index into `sig` of the token at hand. It must advance once for each token that is not a
    // gap; otherwise tablePosition and the neighbours read through at() would belong to other
    // tokens.
    std::size_t s = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Kind::Gap || t.kind == Kind::Literal || t.kind == Kind::Other) {
            out.sql += t.text;
            if (t.kind != Kind::Gap) ++s;
            continue;
        }
        const Token* prev = s > 0 ? at(s - 1) : nullptr;
        const Token* next = at(s + 1);
        const bool isTable = tablePosition[s];
        ++s;
        if (t.kind == Kind::Param) {
            int n;
            if (t.text.size() > 1) {
                n = std::stoi(std::string(t.text.substr(1)));
            } else {
                n = ++nextParam;
            }
            // Holds the highest number used, not the count of markers: "?2 = ?2" gives 2.
            if (n > out.parameters) out.parameters = n;
            out.sql.push_back('$');
            out.sql += std::to_string(n);
            continue;
        }
        if (t.kind == Kind::QuotedName) {
            const std::string name = unquoted(t.text);
            std::optional<std::string> found =
                isTable ? resolver.table(name) : resolver.column(name);
            // The position is only a hint, so the other kind of name is tried as well: in "select
            // [Item].[Code]" the first name is not in a table position, yet may be a table.
            if (!found) found = isTable ? resolver.column(name) : resolver.table(name);
            // A name that is not found still gets double quotes, since PostgreSQL does not take
            // backquotes or brackets as name quotes.
            out.sql += detail::QuoteIdentifier(found ? *found : name);
            continue;
        }
        // A bare word.
        const bool call = isOther(next, "(") && !isTable;
        // A table followed by a parenthesis, as in "insert into T (a, b)", is not a call and goes
        // on to be looked up. Keywords such as IN before a parenthesis do land here and are copied
        // unchanged.
        if (call) {
            if (detail::SameName(t.text, "ucase")) {
                out.sql += "upper";
            } else if (detail::SameName(t.text, "lcase")) {
                out.sql += "lower";
            } else {
                out.sql += t.text;
            }
            continue;
        }
        // AS comes before an alias and also before the type in "cast(x as text)"; quoting either
        // from the catalogue could change what it means.
        if (isKeyword(t.text) || isOther(prev, "::") || isWordToken(prev, "as")) {
            out.sql += t.text;
            continue;
        }
        std::optional<std::string> found =
            isTable ? resolver.table(t.text) : resolver.column(t.text);
        if (!found) found = isTable ? resolver.column(t.text) : resolver.table(t.text);
        // A word not found in the catalogue, such as a table alias, stays bare and is folded by
        // the server in the same way wherever it appears.
        out.sql += found ? detail::QuoteIdentifier(*found) : std::string(t.text);
    }
    return out;
}

}  // namespace kelvane::db::postgres
