/*
 * Parses a small subset of SQL into a JetQuery and supplies the comparisons needed to run it.
 * ParseJetQuery() goes once through the tokens, left to right, and refuses with a reason what it
 * does not recognise. Meets() tests one value against one condition, and CompareForOrder() orders
 * two values. Parameters are numbered by the order of their question marks, so Meets() needs the
 * values in that same order.
 */
#include "JetQuery.h"

#include <cmath>

#include "db/CaseFold.h"
#include "db/Error.h"
#include "db/SqlTokens.h"
#include "db/Ucase.h"

namespace kelvane::db::detail {

namespace {

[[noreturn]] void refuse(std::string_view sql, const std::string& why) {
    throw Error("The query \"" + std::string(sql) + "\" cannot be run on an Access file: " + why +
                ". Kelvane reads Access files itself and knows only queries of one table with "
                "conditions of the form ucase(column) = ucase(?) or column = 'text', joined by "
                "and");
}

std::string Unquoted(const Token& t) {
    std::string_view s = t.text;
    if (s.size() >= 2 &&
        (s.front() == '"' || s.front() == '`' || s.front() == '[' || s.front() == '\'')) {
        const char close = s.front() == '[' ? ']' : s.front();
        std::string out;
        // A doubled closing quote stands for one: 'it''s' gives it's, and [a]]b] gives a]b.
        for (std::size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            if (s[i] == close && s[i + 1] == close) ++i;
        }
        return out;
    }
    return std::string(s);
}

bool IsName(const Token& t) { return t.kind == TokenKind::Word || t.kind == TokenKind::QuotedName; }

std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A value as a text to compare: a number as SQLite shows it would compare against text.
std::string TextOf(const Value& v) {
    if (v.isText()) return v.text();
    if (v.isBlob()) return std::string(v.blob().begin(), v.blob().end());
    return v.toText();
}

// The order in which SQLite sorts kinds of value: null, numbers, text, blobs.
int Rank(const Value& v) {
    if (v.isNull()) return 0;
    if (v.isInteger() || v.isReal()) return 1;
    if (v.isText()) return 2;
    return 3;
}

double NumberOf(const Value& v) {
    return v.isInteger() ? static_cast<double>(v.integer()) : v.real();
}

}  // namespace

JetQuery ParseJetQuery(std::string_view sql) {
    const std::vector<Token> t = Tokens(sql);
    if (t.empty()) refuse(sql, "it is not complete");
    std::size_t i = 0;
    // Past the end this gives the last token again, so looking ahead with at(i + 1) stays in
    // range.
    auto at = [&](std::size_t k) -> const Token& { return t[std::min(k, t.size() - 1)]; };
    // Moves on only when the token matches, so a failed try leaves the place unchanged for the
    // next alternative.
    auto word = [&](std::string_view w) {
        if (!IsWord(at(i), w)) return false;
        ++i;
        return true;
    };
    auto symbol = [&](char c) {
        if (!IsSymbol(at(i), c)) return false;
        ++i;
        return true;
    };
    auto name = [&](const char* what) {
        if (!IsName(at(i))) refuse(sql, std::string("a ") + what + " is missing");
        return Unquoted(t[i++]);
    };

    JetQuery q;
    if (!word("select")) refuse(sql, "it is not a select");
    // A star leaves q.columns empty, while a named list holds at least one.
    if (!symbol('*')) {
        do q.columns.push_back(name("column name"));
        while (symbol(','));
    }
    if (!word("from")) refuse(sql, "it has no from");
    q.table = name("table name");
    int parameters = 0;
    if (word("where")) {
        do {
            JetQuery::Condition c;
            // The bracket is looked at too, so a column that is itself called ucase still works in
            // ucase = 'x'.
            if (IsWord(at(i), "ucase") && IsSymbol(at(i + 1), '(')) {
                i += 2;
                c.column = name("column name");
                if (!symbol(')') || !symbol('=') || !word("ucase") || !symbol('(') ||
                    !symbol('?') || !symbol(')'))
                    refuse(sql, "a ucase() condition must read ucase(column) = ucase(?)");
                c.upperCased = true;
                c.parameter = parameters++;
            } else {
                c.column = name("column name");
                if (!symbol('=')) refuse(sql, "a condition must be an equality");
                if (symbol('?')) {
                    c.parameter = parameters++;
                } else if (at(i).kind == TokenKind::Literal) {
                    c.literal = Unquoted(t[i++]);
                } else {
                    refuse(sql, "a condition must compare with ? or a quoted text");
                }
            }
            q.where.push_back(std::move(c));
        } while (word("and"));
    }
    if (word("order")) {
        if (!word("by")) refuse(sql, "order without by");
        do {
            // Ascending unless desc follows; asc is optional, so the result of that try is
            // ignored.
            JetQuery::Order o{name("column name"), false};
            if (word("desc"))
                o.descending = true;
            else
                word("asc");
            q.order.push_back(std::move(o));
        } while (symbol(','));
    }
    // The first token that fits nothing ends up here: in where a = ? or b = ? it is the "or".
    // Refusing it keeps part of a query from being silently dropped.
    if (at(i).kind != TokenKind::End)
        refuse(sql, "\"" + std::string(at(i).text) + "\" is not understood there");
    return q;
}

bool Meets(const JetQuery::Condition& c, const Value& value, const std::vector<Value>& params) {
    // Null equals nothing here, not even null, as with = in SQL.
    if (value.isNull()) return false;
    Value other;
    if (c.literal) {
        other = Value(*c.literal);
    } else {
        if (c.parameter < 0 || static_cast<std::size_t>(c.parameter) >= params.size())
            throw Error("The query has more parameters than the values given for them.");
        other = params[static_cast<std::size_t>(c.parameter)];
    }
    if (other.isNull()) return false;
    if (c.upperCased) return UpperCase(TextOf(value)) == UpperCase(TextOf(other));
    // Two numbers compare by value, so 1 meets 1.0; other pairs compare as text.
    if ((value.isInteger() || value.isReal()) && (other.isInteger() || other.isReal()))
        return NumberOf(value) == NumberOf(other);
    // Only a to z are raised: Abc meets ABC, but an accented letter meets only its own case.
    return AsciiUpper(TextOf(value)) == AsciiUpper(TextOf(other));
}

// Kinds are compared before values, so the number 10 comes before the text 9. The result is -1, 0
// or 1 for ascending order; descending is the caller's to reverse.
int CompareForOrder(const Value& a, const Value& b) {
    const int ra = Rank(a), rb = Rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 0:
            return 0;
        case 1: {
            const double x = NumberOf(a), y = NumberOf(b);
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        case 2: {
            // Texts with the same CaseFold() result give 0, so their order among themselves is
            // left to the sort.
            const int c = CaseFold(a.text()).compare(CaseFold(b.text()));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default:
            return a.blob() < b.blob() ? -1 : (b.blob() < a.blob() ? 1 : 0);
    }
}

}  // namespace kelvane::db::detail
