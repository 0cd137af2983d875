// kelvane-import --dry-run: what it prints, that it writes nothing, that its counts are what
// the run then does, and its exit statuses.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "CliFixture.h"
#include "db/files/FileLock.h"
#include "db/files/RealFile.h"
#include "jet/JetFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// The counts of one table, filled from a dry run's report, from a run's own lines or from a test's
// expected values. Equality takes in all three fields, so counts read from a real run, which leave
// keysHeld at 0, match a plain-mode expectation such as {2, 0, 2} only after WithoutKeysHeld. An
// empty {} stands for a table that is reported with no records.
struct Counted {
    long added = 0;
    long writtenOver = 0;
    long keysHeld = 0;  // of those added, the keys the target account holds (plain mode)
    friend bool operator==(const Counted&, const Counted&) = default;
};
using Counts = std::map<std::string, Counted>;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counted. A failed comparison then shows {2, 0, 2} as 2/0/2 instead of raw bytes.
void PrintTo(const Counted& c, std::ostream* os) {
    *os << c.added << "/" << c.writtenOver << "/" << c.keysHeld;
}

// The table of a dry run's report ("cProdgrp  2  0" lines between the heading and Total); its
// heading says what the second count is.
Counts DryRunCounts(const std::string& out) {
    Counts counts;
    std::istringstream lines(out);
    bool update = false;
    for (std::string line; std::getline(lines, line);) {
        // The heading has to be read before the rows, because it decides which field their second
        // number goes into.
        if (line.starts_with("Table ")) update = line.ends_with("Write over");
        std::istringstream words(line);
        std::string table;
        Counted c;
        // A row is a word starting with c followed by a number. The heading drops out because
        // "Add" is no number, and "Total 4 0" parses but starts with T. rfind with position 0
        // looks at the first character alone.
        if (!(words >> table >> c.added) || table.rfind('c', 0) != 0) continue;
        // The unused field keeps its 0: a row "cProdgrp 2 2" gives {2, 0, 2} under a plain heading
        // and {2, 2, 0} under one that ends in "Write over".
        words >> (update ? c.writtenOver : c.keysHeld);
        counts[table] = c;
    }
    return counts;
}

// The plain lines a run prints without a terminal.
Counts RunCounts(const std::string& err) {
    Counts counts;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        char table[32];
        Counted c;
        // The %*d fields are skipped and not counted, so 3 means that the name and both counts
        // were read. The width 31 leaves room for the closing null in table. The singular "record"
        // needs a format of its own, since the first one stops at the missing s. The last sscanf
        // returns 1 once a name is read, whatever follows it, so ends_with has to confirm the
        // words; c is still all zeros then.
        if (std::sscanf(line.c_str(), "%31[^:]: %*d of %*d records, %ld added, %ld written over",
                        table, &c.added, &c.writtenOver) == 3 ||
            std::sscanf(line.c_str(), "%31[^:]: %*d of %*d record, %ld added, %ld written over",
                        table, &c.added, &c.writtenOver) == 3 ||
            (std::sscanf(line.c_str(), "%31[^:]: no records", table) == 1 &&
             line.ends_with(": no records")))
            counts[table] = c;
    }
    return counts;
}

// Works on its own copy, so the expected counts in a step stay as they are for other comparisons.
Counts WithoutKeysHeld(Counts counts) {
    for (auto& [table, c] : counts) c.keysHeld = 0;
    return counts;
}

// Takes in subfolders and holds full paths in a set, so two listings compare equal whatever order
// the directory is walked in. It shows files that came or went, not changed contents; those need a
// comparison of bytes.
std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().string());
    return names;
}

// The options in more go last, so a caller can append one more option and later replace it through
// args.back().
std::vector<std::string> ImportArgs(const std::string& to, std::vector<std::string> more) {
    std::vector<std::string> args = {"--source", "source.mdb", "--target", "target.mdb",
                                     "--from",   "acme",       "--to",     to};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(CliFixture, DryRunPrintsThePlanAndWritesNothing) {
    // Whole contents are kept, so that a write that leaves the size unchanged is noticed too.
    const std::string sourceBefore = ReadFileBytes(source);
    const std::string targetBefore = ReadFileBytes(target);
    const auto filesBefore = FilesIn(dir.path());

    // No --yes and no terminal: a dry run asks nothing.
    const auto r =
        run(ImportArgs("NewAcc", {"--categories", "products,manufacturers", "--dry-run"}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "Dry run: nothing is changed (no backup, no audit log).\n"
              "Source account: acme\n"
              "Target account: NewAcc (set up new from the source account's row)\n"
              "Import user:    yan\n"
              "Mode:           add every record\n"
              "\n"
              "Table             Add Key in target\n"
              "cProdgrp            2             0\n"
              "cProduct            1             0\n"
              "cManufac            1             0\n"
              "Total               4             0\n"
              "\n"
              "The run could go ahead.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(source), sourceBefore);
    EXPECT_EQ(ReadFileBytes(target), targetBefore);
    // No backup, no audit log, no log of a write beside either file.
    EXPECT_EQ(FilesIn(dir.path()), filesBefore);
}

// The steps share one target and build on each other: the first run revives the account, the
// second finds it live and writes over what the first added, and the third adds the product
// records again. Reordering them changes the expected counts.
TEST_F(CliFixture, DryRunCountsAreWhatTheRunThenDoes) {
    // The target account already holds one key in another letter case, and the source one
    // key twice: update mode writes over the first and adds the repeated key once.
    ExecSql(
        target,
        "INSERT INTO ccaccnts VALUES ('NEWACC', 'D', '01012022', 'zoe', 'zoe', 'Old', NULL,"
        " NULL, 1);"
        "INSERT INTO cProdgrp VALUES ('newacc', ' ', '01012020', 'zoe', 'pg1', 'Old kettles');");
    ExecSql(source,
            "INSERT INTO cManufac VALUES ('acme', ' ', '01012020', 'ann', 'm1', 'Makers again', "
            "'UK');");
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* account;
        // Tables without records are listed too, as the maps must agree in their keys as well as
        // in their counts.
        Counts counts;
    } steps[] = {
        {"update mode into a deleted account",
         {"--all", "--update"},
         "Target account: NewAcc (revived from a deleted row)",
         {{"cProdgrp", {1, 1}},
          {"cProduct", {1, 0}},
          {"csubgrp", {}},
          {"ccGroup", {}},
          {"csubsafe", {}},
          {"ccSafety", {}},
          {"ccSource", {}},
          {"cFrom", {}},
          {"cExtact", {}},
          {"cIntact", {1, 0}},
          {"cManufac", {1, 1}}}},
        {"the same again: everything written over",
         {"--categories", "products,manufacturers", "--update"},
         "Target account: NewAcc (live, used as it is)",
         {{"cProdgrp", {0, 2}}, {"cProduct", {0, 1}}, {"cManufac", {0, 2}}}},
        // Every key is held: the dry run says so, and the run adds each a second time.
        {"plain mode adds every record",
         {"--categories", "products"},
         "Target account: NewAcc (live, used as it is)",
         {{"cProdgrp", {2, 0, 2}}, {"cProduct", {1, 0, 1}}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        auto args = ImportArgs("NewAcc", s.options);
        args.push_back("--dry-run");
        const auto dry = run(args);
        // An assertion that ends the test, since the later steps would start from the wrong target
        // state.
        ASSERT_EQ(dry.exitStatus, 0) << dry.err;
        EXPECT_NE(dry.out.find(s.account), std::string::npos) << dry.out;
        EXPECT_EQ(DryRunCounts(dry.out), s.counts) << dry.out;

        // Puts --yes in place of the --dry-run just appended, so both runs get otherwise equal
        // options and the dry run's counts can be held against the real ones.
        args.back() = "--yes";
        const auto real = run(args);
        ASSERT_EQ(real.exitStatus, 0) << real.err;
        // The run reports its counts on the error stream, the dry run on standard output. The keys
        // held are cleared because the run's lines don't give them.
        EXPECT_EQ(RunCounts(real.err), WithoutKeysHeld(s.counts)) << real.err;
    }
    // The account began with one row, pg1. The first step adds one, the second none and the third
    // two, which makes 4 rows; upper() folds the letter case, leaving 2 distinct keys.
    const auto held = QueryRows(target,
                                "SELECT count(*), count(DISTINCT upper(ProdGrp)) FROM cProdgrp "
                                "WHERE upper(Account) = 'NEWACC'");
    EXPECT_EQ(held[0][0], db::Value(4));
    EXPECT_EQ(held[0][1], db::Value(2));
}

// Every case is a dry run, so the two rows put in here serve them all and their order doesn't
// matter.
TEST_F(CliFixture, DryRunSaysHowManyRecordsToAddHaveKeysTheTargetHolds) {
    ExecSql(target,
            "INSERT INTO cProdgrp VALUES ('TGT1', ' ', '01012020', 'zoe', 'pg2', 'Held');"
            "INSERT INTO cManufac VALUES ('TGT1', ' ', '01012020', 'zoe', 'M1', 'Held', 'UK');");
    // The source gives 2 cProdgrp, 1 cProduct and 1 cManufac record. The target holds one key of
    // cProdgrp and one of cManufac, hence 2 of 4, 1 of 1 and 1 of 3. The three cases cover the
    // plural, the single record and the single key among several, each worded differently.
    const struct {
        const char* categories;
        const char* saying;  // nullptr: no key is held
    } cases[] = {
        {"products,manufacturers",
         "2 of the 4 records to add have keys that the target account holds already: they would "
         "be added a second time, or refused by a unique key (--update writes over them "
         "instead).\n"},
        {"manufacturers",
         "The record to add has a key that the target account holds already: it would be "
         "added a second time, or refused by a unique key (--update writes over it "
         "instead).\n"},
        {"products",
         "1 of the 3 records to add has a key that the target account holds already: it would "
         "be added a second time, or refused by a unique key (--update writes over it "
         "instead).\n"},
        {"actions", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.categories);
        const auto r = run(ImportArgs("TGT1", {"--categories", c.categories, "--dry-run"}));
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        // Without a held key the remark must be missing. The words looked for are common to all
        // three sayings above; if the message is reworded, change them here too, or this check
        // passes without testing anything.
        if (c.saying)
            EXPECT_NE(r.out.find(c.saying), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("holds already"), std::string::npos) << r.out;
    }
}

TEST_F(CliFixture, DryRunExitStatus) {
    WriteFileBytes(dir.file("notes.mdb"), "just some text, not a database\n");
    WriteFileBytes(dir.file("nwind.mdb"), ReadFileBytes(JetDataFile("nwind.mdb")));
    // The table is gone for all the cases below, so the one that is to succeed asks for products
    // alone.
    ExecSql(target, "DROP TABLE cManufac");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* saying;
    } cases[] = {
        {"could go ahead", ImportArgs("X", {"--categories", "products"}), 0, ""},
        {"missing option",
         {"--source", "source.mdb", "--from", "ACME", "--to", "X", "--all"},
         2,
         "--target is required"},
        {"unknown category", ImportArgs("X", {"--categories", "widgets"}), 2,
         "unknown category 'widgets'"},
        {"source that cannot be opened",
         {"--source", "nowhere.mdb", "--target", "target.mdb", "--from", "ACME", "--to", "X",
          "--all"},
         2,
         "Cannot open the source database"},
        {"target that is no database",
         {"--source", "source.mdb", "--target", "notes.mdb", "--from", "ACME", "--to", "X",
          "--all"},
         2,
         "Cannot open the target database"},
        {"an Access file as the target",
         {"--source", "source.mdb", "--target", "nwind.mdb", "--from", "ACME", "--to", "X",
          "--all"},
         2,
         "writes only its own"},
        {"a table the run could not copy", ImportArgs("X", {"--categories", "manufacturers"}), 2,
         "the copy of table cManufac would fail"},
        {"with --list", {"--list", "source.mdb"}, 2, "--list takes no other option"},
        // The run's own refusals.
        {"no live source account",
         {"--source", "source.mdb", "--target", "target.mdb", "--from", "Gone", "--to", "X",
          "--all"},
         2,
         "--from Gone is not a live account of"},
        {"the prompt entry as target", ImportArgs("!!New Account!!", {"--all"}), 2,
         "--to is empty or \"!!New Account!!\": give the new account's name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        // Added to every case, also the --list one, where this extra option is what causes the
        // refusal.
        args.push_back("--dry-run");
        const auto r = run(args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << r.err;
        // The messages' own line breaks are line breaks, not escapes.
        EXPECT_EQ(r.err.find("\\n"), std::string::npos) << r.err;
        // Checked after each case, so the trace names the one that left a file behind. This holds
        // for the case that could go ahead as well as for the refused ones.
        EXPECT_FALSE(fs::exists(target + ".001"));
        EXPECT_FALSE(fs::exists(dir.file("Import.Aud")));
    }
    // A run going on on the target refuses the dry run as it refuses a second run.
    const db::FileLock held(db::RealPath(target));
    // The lock is taken after the loop, so the cases above ran without it, and it is held until
    // the test ends, while the command runs as a separate process.
    const auto r = run(ImportArgs("X", {"--all", "--dry-run"}));
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("in use by another Kelvane run"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kelvane::test
