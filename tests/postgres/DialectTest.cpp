/*
 * Checks how SQL text with bracketed names, ucase and ? marks is turned into PostgreSQL's dialect.
 * One parameterised test runs RewriteForPostgres on a table of cases and compares both the text
 * and the parameter count; a second one passes texts with an opening that is never closed and
 * expects an Error. Both use the same small catalogue, built in memory, so neither opens a
 * connection.
 */
#include <gtest/gtest.h>

#include "db/Error.h"
#include "db/postgres/Dialect.h"

namespace kelvane::db::postgres {
namespace {

// Tables with their columns in the exact case that the rewriter must quote. "CODE" in Parts and
// "Code" in Order Lines differ only in case, so the right spelling depends on the table the query
// names.
const CatalogueNames& Names() {
    static const CatalogueNames names{{
        {"ccaccnts", {"Account", "opstatus", "AccName", "Text"}},
        {"cProdgrp", {"Account", "opstatus", "LUseDate", "LastUser", "ProdGrp", "Descr"}},
        {"Order Lines", {"Key Col", "Code"}},
        {"Parts", {"CODE", "Desc"}},
    }};
    return names;
}

struct Case {
    const char* name;
    const char* in;
    const char* out;
    // Only real marks count: in select 'it''s ?', ? the first one is part of the literal, so the
    // result is 1.
    int parameters;
};

class RewriteTest : public ::testing::TestWithParam<Case> {};

TEST_P(RewriteTest, GivesPostgresDialect) {
    const Case& c = GetParam();
    const RewrittenSql r = RewriteForPostgres(c.in, Names());
    EXPECT_EQ(r.sql, c.out);
    EXPECT_EQ(r.parameters, c.parameters);
}

// Several inputs use a word that is also a column: desc after order by stays a keyword although
// Parts has "Desc", and ::text stays a type while the bare Text beside it becomes "Text".
const Case kCases[] = {
    {"ImportLookup", "select * from cProdgrp where ucase(Account) = ucase(?)",
     R"(select * from "cProdgrp" where upper("Account") = upper($1))", 1},
    {"TableInAnyCase", "select * from CPRODGRP where [ProdGrp] = ? and ucase(account) = ucase(?)",
     R"(select * from "cProdgrp" where "ProdGrp" = $1 and upper("Account") = upper($2))", 2},
    {"LiteralUntouched", "select * from ccaccnts where opstatus = 'a?b [x] ucase(' and account = ?",
     R"(select * from "ccaccnts" where "opstatus" = 'a?b [x] ucase(' and "Account" = $1)", 1},
    {"DoubledQuoteInLiteral", "select 'it''s ?', ?", "select 'it''s ?', $1", 1},
    {"EscapeLiteral", R"(select E'it\'s ?', ?)", R"(select E'it\'s ?', $1)", 1},
    {"DollarQuoted", "select $q$ ? [x] $q$, ?", "select $q$ ? [x] $q$, $1", 1},
    {"LineComment", "select 1 -- what? [x] ucase(\n, ?", "select 1 -- what? [x] ucase(\n, $1", 1},
    {"NestedComment", "/* a /* ? */ b */ select ?", "/* a /* ? */ b */ select $1", 1},
    {"BracketsWithSpace", "select [Key Col] from [Order Lines]",
     R"(select "Key Col" from "Order Lines")", 0},
    {"BracketKeepsUnknownName", "select [No Such] from [Order Lines]",
     R"(select "No Such" from "Order Lines")", 0},
    {"QuotedNameWithMark", R"(select "a?b" from t where x = ?)",
     R"(select "a?b" from t where x = $1)", 1},
    {"Backquotes", "select `prodgrp` from cProdgrp", R"(select "ProdGrp" from "cProdgrp")", 0},
    {"KeywordsStay", "select * from Parts order by code desc",
     R"(select * from "Parts" order by "CODE" desc)", 0},
    {"ColumnOfTheNamedTable", "select code from [Order Lines]",
     R"(select "Code" from "Order Lines")", 0},
    {"FunctionsStay", "select count(*), lcase(AccName) from ccaccnts",
     R"(select count(*), lower("AccName") from "ccaccnts")", 0},
    {"CastTypeStays", "select ?::text, Text from ccaccnts",
     R"(select $1::text, "Text" from "ccaccnts")", 1},
    {"AliasStays", "select Account as account from ccaccnts",
     R"(select "Account" as account from "ccaccnts")", 0},
    {"UnknownWordsStay", "select foo from bar", "select foo from bar", 0},
    {"NumberedParameters", "select ?2, ?1", "select $2, $1", 2},
    {"InsertColumns", "insert into cprodgrp (account, descr) values (?, ?)",
     R"(insert into "cProdgrp" ("Account", "Descr") values ($1, $2))", 2},
    {"UpdateSet", "update CCACCNTS set opstatus = ' ' where ucase(account) = ucase(?)",
     R"(update "ccaccnts" set "opstatus" = ' ' where upper("Account") = upper($1))", 1},
    {"FromList", "select * from ccaccnts, cprodgrp where ccaccnts.account = cprodgrp.account",
     R"(select * from "ccaccnts", "cProdgrp" where "ccaccnts"."Account" = "cProdgrp"."Account")",
     0},
};

// The name becomes part of the test's name, so it must be unique here and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RewriteTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class UnterminatedTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnterminatedTest, IsAnError) {
    EXPECT_THROW(RewriteForPostgres(GetParam(), Names()), Error);
}

// One text for each kind of opening: literal, bracket, quoted name, block comment and dollar tag.
INSTANTIATE_TEST_SUITE_P(Cases, UnterminatedTest,
                         ::testing::Values("select 'open", "select [open", "select \"open",
                                           "select 1 /* open", "select $a$ open"));

}  // namespace
}  // namespace kelvane::db::postgres
