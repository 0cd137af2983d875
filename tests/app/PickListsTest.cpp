/*
 * Checks how the account and user lists of the window are filled from a database. Each test makes
 * a small file, opens it as both source and target, runs the fill functions on the shared state
 * and a scripted window, and compares items, text, selection and messages. A fill has to replace
 * what its list held, leave out deleted and null rows, and sort by account whatever the letter
 * case. When a table is lacking, the list ends up empty and a message names the file and the
 * table.
 */
#include "app/PickLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppFixture.h"

namespace kelvane::test {
namespace {

class PickListsTest : public AppFixture {
protected:
    // Opens `file` as both the source and the target database, as a file chosen for both
    // would be.
    void OpenBoth(const std::string& file) {
        // A new engine takes the place of one left by an earlier call before either database is
        // opened through it, since the table-driven test calls this once for each case.
        state.engine.emplace();
        state.dbSource = state.engine->OpenDatabase(file, false, false, ";PWD=");
        state.dbTarget = state.engine->OpenDatabase(file, false, false, ";PWD=");
    }
    // A list left from an earlier fill, to see that it goes.
    void FillStale(Control combo) {
        window.addItem(combo, "stale");
        // Selected as well, so that a fill which empties the items but keeps the old text or
        // selection is caught.
        window.selectItem(combo, 0);
    }
};

// One fill of one list: the rows put into a fresh database, the function that reads them, and what
// the list must then show. A selected value of -1 means that no item is selected, and goes with an
// empty text.
struct ListCase {
    const char* name;
    void (*fill)(KelvaneState&, WindowControls&);
    Control combo;
    const char* rows;
    std::vector<std::string> items;
    std::string text;
    int selected;
};

// In the first case a blank and an empty opstatus both count as live, so C and E stay while the
// row marked D goes. Byte order would put a after the capitals; the expected order is a, B, C, E.
// Users are listed by userid but sorted by account: y1 of A, x1 of B, w1 of C, where sorting by
// userid would start with w1.
const ListCase kListCases[] = {
    {"source accounts in case-insensitive account order, deleted and null left out",
     GetSourceAccounts,
     Control::cmboAccountSource,
     "INSERT INTO ccaccnts (Account, opstatus) VALUES ('B',' '),('a',' '),('D','D'),(NULL,' '),"
     "('C',' '),('E','');",
     {"a", "B", "C"},
     "",
     -1},
    {"source accounts all deleted",
     GetSourceAccounts,
     Control::cmboAccountSource,
     "INSERT INTO ccaccnts (Account, opstatus) VALUES ('A','D'),('B','D');",
     {},
     "",
     -1},
    {"target accounts headed by the new-account entry",
     GetTargetAccounts,
     Control::cmboAccountTarget,
     "INSERT INTO ccaccnts (Account, opstatus) VALUES ('b',' '),(NULL,' '),('A',' '),('Z','D');",
     {"!!New Account!!", "A", "b"},
     "!!New Account!!",
     0},
    {"target without a live account",
     GetTargetAccounts,
     Control::cmboAccountTarget,
     "INSERT INTO ccaccnts (Account, opstatus) VALUES ('A','D');",
     {"!!New Account!!"},
     "!!New Account!!",
     0},
    {"users in account order, first selected, deleted and null left out",
     GetTargetUser,
     Control::cmboImportUser,
     "INSERT INTO ccuser (userid, account, opstatus) VALUES ('x1','B',' '),('y1','A',' '),"
     "('z1','A','D'),(NULL,'A',' '),('w1','C',' ');",
     {"y1", "x1", "w1"},
     "y1",
     0},
    {"no live user selects nothing",
     GetTargetUser,
     Control::cmboImportUser,
     "INSERT INTO ccuser (userid, account, opstatus) VALUES ('x1','B','D');",
     {},
     "",
     -1},
};

TEST_F(PickListsTest, ListsHoldTheLiveRowsInOrder) {
    int n = 0;
    for (const auto& c : kListCases) {
        SCOPED_TRACE(c.name);
        // A file of its own for each case: the temporary directory lasts for the whole loop, and
        // rows of an earlier case would otherwise mix with these.
        const std::string file = dir.file("case" + std::to_string(n++) + ".mdb");
        MakeComplaintDb(file, c.rows);
        OpenBoth(file);
        FillStale(c.combo);

        c.fill(state, window);

        const auto& combo = window.combos.at(c.combo);
        EXPECT_EQ(combo.items, c.items);
        EXPECT_EQ(window.text(c.combo), c.text);
        EXPECT_EQ(combo.selected, c.selected);
        EXPECT_TRUE(window.messages.empty());
    }
}

// A file made by plain CREATE TABLE declares no collation; the lists still sort without regard
// to letter case, for every letter.
TEST_F(PickListsTest, ListsSortWithoutLetterCaseOnAFileThatDeclaresNoCollation) {
    const std::string file = dir.file("plain.mdb");
    MakePlainComplaintDb(
        file,
        "INSERT INTO ccaccnts (Account, opstatus) VALUES ('C',' '),('b',' '),"
        "('ACME',' '),('Éclair',' '),('ébène',' ');"
        "INSERT INTO ccuser (userid, account, opstatus) VALUES ('u1','b',' '),"
        "('u2','ACME',' '),('u3','C',' '),('u4','Éclair',' '),('u5','ébène',' ');");
    OpenBoth(file);

    GetSourceAccounts(state, window);
    GetTargetAccounts(state, window);
    GetTargetUser(state, window);

    // Byte order would give ACME, C, b, Éclair, ébène. Here É and é have to rank as the same
    // letter, so that the next letters decide and b comes before c.
    const std::vector<std::string> accounts = {"ACME", "b", "C", "ébène", "Éclair"};
    EXPECT_EQ(window.combos.at(Control::cmboAccountSource).items, accounts);
    std::vector<std::string> target = {"!!New Account!!"};
    target.insert(target.end(), accounts.begin(), accounts.end());
    EXPECT_EQ(window.combos.at(Control::cmboAccountTarget).items, target);
    // The same order seen through the users' accounts: u2 has ACME, u1 has b, u3 has C, u5 has
    // ébène and u4 has Éclair.
    EXPECT_EQ(window.combos.at(Control::cmboImportUser).items,
              (std::vector<std::string>{"u2", "u1", "u3", "u5", "u4"}));
    EXPECT_TRUE(window.messages.empty());
}

// A file without the accounts table is no complaint database: said once, for the one file
// that is both source and target, and the users' list still fills.
TEST_F(PickListsTest, MissingAccountsTableIsSaidOnceAndTheUsersStillFill) {
    const std::string file = dir.file("users-only.mdb");
    ExecSql(file,
            "CREATE TABLE ccuser (userid TEXT, account TEXT, opstatus TEXT);"
            "INSERT INTO ccuser VALUES ('u1','A',' ');");
    OpenBoth(file);
    FillStale(Control::cmboAccountSource);
    FillStale(Control::cmboAccountTarget);

    // Both account fills meet the missing table, and the second must not repeat the message of the
    // first.
    GetSourceAccounts(state, window);
    GetTargetAccounts(state, window);
    GetTargetUser(state, window);

    // An ASSERT, because messages[0] is read below and must exist.
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text,
              file + " has no table ccaccnts: it is not a complaint database");
    EXPECT_EQ(window.messages[0].icon, MessageIcon::Critical);
    EXPECT_EQ(window.messages[0].buttons, MessageButtons::Ok);
    EXPECT_TRUE(window.combos.at(Control::cmboAccountSource).items.empty());
    // Not even the new-account entry is offered here, unlike a target that has the table but no
    // live account, where that entry stands alone.
    EXPECT_TRUE(window.combos.at(Control::cmboAccountTarget).items.empty());
    EXPECT_EQ(window.text(Control::cmboAccountTarget), "");
    EXPECT_EQ(window.combos.at(Control::cmboImportUser).items, std::vector<std::string>{"u1"});
}

TEST_F(PickListsTest, MissingUsersTableIsReported) {
    const std::string file = dir.file("accounts-only.mdb");
    ExecSql(file, "CREATE TABLE ccaccnts (Account TEXT, opstatus TEXT);");
    OpenBoth(file);
    FillStale(Control::cmboImportUser);

    // The fill under test reads ccuser only after the stale user was put in, so an empty list
    // shows that the old item goes even when the table cannot be read.
    GetTargetUser(state, window);

    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text,
              file + " has no table ccuser: it is not a complaint database");
    EXPECT_TRUE(window.combos.at(Control::cmboImportUser).items.empty());
    EXPECT_EQ(window.text(Control::cmboImportUser), "");
}

}  // namespace
}  // namespace kelvane::test
