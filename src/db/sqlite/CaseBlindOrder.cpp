/*
 * Makes ORDER BY ignore letter case by inserting a COLLATE clause into the query text.
 * CaseBlindOrder walks the tokens once with a stack of parenthesis levels, collects the offsets
 * where terms end, then splices the clause in at each. The engine knows the inserted name only on
 * a handle that went through RegisterCaseBlindCollation, so that call must come before a rewritten
 * query is prepared.
 */
#include "CaseBlindOrder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/CaseFold.h"
#include "db/Error.h"
#include "db/SqlTokens.h"

namespace kelvane::db::detail {

namespace {

// The engine passes lengths in bytes and no terminating zero, so the views are sized from n1 and
// n2.
int compareFolded(void*, int n1, const void* a, int n2, const void* b) {
    const std::string fa = CaseFold(std::string_view(static_cast<const char*>(a), n1));
    const std::string fb = CaseFold(std::string_view(static_cast<const char*>(b), n2));
    return fa.compare(fb);
}

// One level of parentheses while reading an ORDER BY clause.
struct Level {
    bool ordering = false;    // inside the clause's terms
    bool termDone = false;    // past the term's expression (ASC, DESC, NULLS, COLLATE)
    bool termNamed = false;   // the term names its own collation
    std::size_t termEnd = 0;  // end of the expression read so far; 0 before its first token
};

}  // namespace

void RegisterCaseBlindCollation(sqlite3* db) {
    if (sqlite3_create_collation_v2(db, kCaseBlindCollation, SQLITE_UTF8, nullptr, compareFolded,
                                    nullptr) != SQLITE_OK) {
        throw Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
}

std::string CaseBlindOrder(std::string_view sql) {
    const std::vector<Token> t = Tokens(sql);
    if (t.empty()) return std::string(sql);

    std::vector<std::size_t> at;  // where a COLLATE goes
    std::vector<Level> levels(1);
    // Records where a term's expression ended, unless the term names a collation or has no
    // expression yet, and resets the state for the next term.
    auto endTerm = [&](Level& level) {
        if (level.ordering && !level.termNamed && level.termEnd != 0) at.push_back(level.termEnd);
        level.termDone = level.termNamed = false;
        level.termEnd = 0;
    };
    for (std::size_t k = 0; t[k].kind != TokenKind::End; ++k) {
        const Token& tok = t[k];
        if (IsSymbol(tok, '(')) {
            levels.emplace_back();
            continue;
        }
        if (IsSymbol(tok, ')')) {
            // The bottom level is never popped, so levels.back() stays valid after a stray closing
            // parenthesis.
            if (levels.size() > 1) {
                endTerm(levels.back());
                levels.pop_back();
            }
            Level& outer = levels.back();
            // The parentheses are part of the outer term, so in "lower(a) desc" the clause goes
            // between the closing one and desc.
            if (outer.ordering && !outer.termDone) outer.termEnd = tok.end;
            continue;
        }
        Level& level = levels.back();
        if (!level.ordering) {
            if (IsWord(tok, "by") && k > 0 && IsWord(t[k - 1], "order")) {
                level.ordering = true;
                endTerm(level);
            }
            continue;
        }
        if (IsSymbol(tok, ',')) {
            endTerm(level);
        } else if (IsSymbol(tok, ';') || IsWord(tok, "limit") || IsWord(tok, "rows") ||
                   IsWord(tok, "range") || IsWord(tok, "groups")) {
            endTerm(level);
            level.ordering = false;
        } else if (IsWord(tok, "collate")) {
            level.termNamed = level.termDone = true;
        } else if (IsWord(tok, "asc") || IsWord(tok, "desc") || IsWord(tok, "nulls")) {
            level.termDone = true;
        } else if (!level.termDone) {
            level.termEnd = tok.end;
        }
    }
    for (Level& level : levels) endTerm(level);

    // The splice below needs ascending offsets, or pos - from would wrap around. For "order by a,
    // b desc" they are 10 and 13: right after a, and between b and desc.
    std::sort(at.begin(), at.end());
    const std::string collate = std::string(" COLLATE ") + kCaseBlindCollation;
    std::string out;
    out.reserve(sql.size() + at.size() * collate.size());
    std::size_t from = 0;
    for (std::size_t pos : at) {
        out.append(sql.substr(from, pos - from));
        out += collate;
        from = pos;
    }
    out.append(sql.substr(from));
    return out;
}

}  // namespace kelvane::db::detail
