/*
 * Recognises queries that read plain columns of a single table and splits them into table, columns
 * and the remaining clauses. The text is first cut into tokens, which are matched in order up to
 * the table name; the rest is then scanned for anything that rules the query out. The columns and
 * the rest are cut from the original text by token offsets, so their spelling and spacing survive.
 */
#include "TableSelect.h"

#include <cctype>
#include <vector>

#include "SqlText.h"
#include "SqlTokens.h"

namespace kelvane::db::detail {

namespace {

bool isName(const Token& t) {
    if (t.kind == TokenKind::QuotedName) return true;
    if (t.kind != TokenKind::Word) return false;
    // Refusing these words makes "select distinct a from t" fail at its first column; a quoted
    // "from" still passes as a name.
    for (std::string_view keyword : {"from", "distinct", "all", "as", "select", "where"}) {
        if (SameName(t.text, keyword)) return false;
    }
    return true;
}

std::string unquoted(const Token& t) {
    if (t.kind != TokenKind::QuotedName) return std::string(t.text);
    const char open = t.text.front();
    const char close = open == '[' ? ']' : open;
    std::string name;
    // Both quotes are present, since Tokens gives no tokens for an unterminated one.
    const std::string_view inner = t.text.substr(1, t.text.size() - 2);
    for (std::size_t k = 0; k < inner.size(); ++k) {
        name += inner[k];
        // For "a""b" the second inner quote is skipped, leaving a"b.
        if (open != '[' && inner[k] == close) ++k;  // a doubled quote stands for one
    }
    return name;
}

}  // namespace

std::optional<TableSelect> ParseTableSelect(std::string_view sql) {
    const std::vector<Token> t = Tokens(sql);
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    // Stepping ahead is within bounds throughout: End matches none of these tests, so the function
    // returns before going past it.
    if (!IsWord(t[i++], "select")) return std::nullopt;

    const std::size_t columnsBegin = t[i].begin;
    if (t[i].kind == TokenKind::Other && t[i].text == "*") {
        ++i;
    } else {
        for (;;) {
            if (!isName(t[i++])) return std::nullopt;
            if (t[i].kind == TokenKind::Other && t[i].text == ",") {
                ++i;
                continue;
            }
            break;
        }
    }
    const std::size_t columnsEnd = t[i - 1].end;
    // A column list such as count(*) stops here, because "(" follows the name instead of "from".
    if (!IsWord(t[i++], "from")) return std::nullopt;
    const Token& table = t[i++];
    if (!isName(table)) return std::nullopt;

    // What follows the table: nothing, a where clause or an order; nothing that joins, groups
    // or combines rows, and no second statement.
    const Token& next = t[i];
    // A comma or an alias after the table name fails this test.
    const bool restOk = next.kind == TokenKind::End || IsWord(next, "where") ||
                        (IsWord(next, "order") && IsWord(t[i + 1], "by")) ||
                        (next.kind == TokenKind::Other && next.text == ";");
    if (!restOk) return std::nullopt;
    int depth = 0;
    bool ordering = false;
    bool ordered = false;
    std::size_t restEnd = sql.size();
    for (std::size_t k = i; t[k].kind != TokenKind::End; ++k) {
        const Token& tok = t[k];
        if (tok.kind == TokenKind::Other && tok.text == "(") ++depth;
        if (tok.kind == TokenKind::Other && tok.text == ")") --depth;
        // Words inside parentheses belong to a subquery or an expression and do not affect the
        // outer query's shape.
        if (depth != 0) continue;
        if (IsWord(tok, "by") && IsWord(t[k - 1], "order")) ordering = ordered = true;
        if (IsWord(tok, "limit") || IsWord(tok, "offset")) {
            // Ends the order terms, so the 5 in "order by a limit 10, 5" is not taken for a column
            // number.
            ordering = false;
            ordered = true;
        }
        // "order by 2" names a column of the select list, which the row-id query lacks.
        const bool termStart =
            IsWord(tok, "by") || (tok.kind == TokenKind::Other && tok.text == ",");
        if (ordering && termStart && t[k + 1].kind == TokenKind::Other &&
            std::isdigit(static_cast<unsigned char>(t[k + 1].text.front())))
            return std::nullopt;
        if (tok.kind == TokenKind::Other && tok.text == ";") {
            // One closing semicolon is accepted and left out of `rest`; a token after it means a
            // second statement.
            if (t[k + 1].kind != TokenKind::End) return std::nullopt;
            restEnd = tok.begin;
            break;
        }
        for (std::string_view word :
             {"group", "having", "union", "intersect", "except", "join", "window"}) {
            if (IsWord(tok, word)) return std::nullopt;
        }
    }
    TableSelect out;
    out.table = unquoted(table);
    out.columns = std::string(sql.substr(columnsBegin, columnsEnd - columnsBegin));
    // For "select a from [My t] where a = 1;" the table is My t and this is " where a = 1",
    // leading space included.
    out.rest = std::string(sql.substr(table.end, restEnd - table.end));
    out.ordered = ordered;
    return out;
}

}  // namespace kelvane::db::detail
