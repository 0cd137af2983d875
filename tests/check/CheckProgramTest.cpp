/*
 * Runs the checker as a program of its own and judges it by exit status and output: 0 when no
 * damage is found, 1 for damage, 2 when the file or the command line cannot be used. Reports are
 * expected on standard output and the reasons for a 2 on standard error. Access files come from
 * the test data; protected, encoded and damaged files are made in a temporary directory, so the
 * test data stays as it is.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RealFiles.h"
#include "cli/RunProcess.h"
#include "jet/JetFiles.h"
#include "support/TestFiles.h"

namespace kelvane::check {
namespace {

// The password variable is set on every call, even to an empty string, so that a value in the
// environment of the test run does not decide the result.
test::ProcessResult Check(const std::vector<std::string>& args, const std::string& password = "",
                          const std::string& input = "") {
    test::ProcessOptions options;
    options.env["KELVANE_DB_PASSWORD"] = password;
    options.input = input;
    return test::RunProcess(KELVANE_CHECK_EXE, args, options);
}

// The parameter is the path of one Access file; the suite below makes a test for each.
class RealFileCheckTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RealFileCheckTest, SaysOkWithATableSummary) {
    const auto result = Check({GetParam()});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // The line breaks on both sides make the verdict match only as a line of its own.
    EXPECT_NE(result.out.find("\nOK: no damage found.\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Rows stored   Rows found   Indexes"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(RealFiles, RealFileCheckTest, ::testing::ValuesIn(test::RealJetFiles()),
                         [](const auto& info) {
                             std::string name = test::ShortName(info.param);
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so a name like a-b.mdb becomes a_b_mdb. The cast is needed
                             // because isalnum is undefined for negative char values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(CheckProgram, ShowsEachTableWithItsRecordedAndFoundRows) {
    const auto result = Check({test::JetDataFile("nwind.mdb")});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("Access 97 database (Jet 3)"), std::string::npos) << result.out;
    // In the order of the headings: 91 rows recorded, 91 found and 6 indexes. The spacing is part
    // of the match, so a change of column widths breaks it.
    EXPECT_NE(result.out.find("Customers               91           91         6"),
              std::string::npos)
        << result.out;
}

TEST(CheckProgram, AFileWithAPasswordOpensOnlyWithIt) {
    test::TempDir dir;
    std::string bytes =
        test::ReadFileBytes(test::JetDataFile("access-made/V2000/indexTestV2000.mdb"));
    // Changes only the bytes in memory; they are then written to a file of the test's own.
    test::StoreJetPassword(bytes, "Sesam-42");
    const std::string path = dir.file("protected.mdb");
    test::WriteFileBytes(path, bytes);

    EXPECT_EQ(Check({path}, "Sesam-42").exitStatus, 0);
    // The variable holds a wrong password and standard input the right one, so a 0 shows that the
    // option goes before the environment.
    EXPECT_EQ(Check({"--password-from-stdin", path}, "wrong", "Sesam-42").exitStatus, 0);
    const auto wrong = Check({path}, "Sesam-43");
    EXPECT_EQ(wrong.exitStatus, 2);
    EXPECT_NE(wrong.err.find("wrong database password"), std::string::npos) << wrong.err;
    // "Sesam" begins both the right password and the one tried, so this catches either being
    // shown.
    EXPECT_EQ(wrong.err.find("Sesam"), std::string::npos) << wrong.err;
}

TEST(CheckProgram, EncodedPagesAreCheckedAsTheyRead) {
    // Indexes of two levels, a leaf chain and prefix-compressed entries, every page encoded.
    test::TempDir dir;
    std::string bytes =
        test::ReadFileBytes(test::JetDataFile("access-made/V2000/compIndexTestV2000.mdb"));
    test::EncodeJetPages(bytes, 0x1F2E3D4C);
    const std::string path = dir.file("encoded.mdb");
    test::WriteFileBytes(path, bytes);
    const auto result = Check({path});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // 512 rows recorded, 512 found and one index: the counts must come out although every page was
    // encoded.
    EXPECT_NE(result.out.find("Table1          512          512         1"), std::string::npos)
        << result.out;
}

TEST(CheckProgram, KelvaneFilesGetTheEnginesIntegrityCheck) {
    test::TempDir dir;
    const std::string plain = dir.file("plain.db");
    test::MakeComplaintDb(plain, "insert into ccaccnts (Account, opstatus) values ('ACME', ' ');");
    auto result = Check({plain});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Kelvane database file"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ccaccnts"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("OK: no damage found."), std::string::npos) << result.out;

    const std::string encrypted = dir.file("encrypted.db");
    test::MakeComplaintDb(encrypted, "", "Sesam-42");
    EXPECT_EQ(Check({encrypted}, "Sesam-42").exitStatus, 0);
    // A wrong password gives 2 and not 1: the file could not be read, which says nothing about
    // damage.
    EXPECT_EQ(Check({encrypted}, "other").exitStatus, 2);

    // An index page of a table overwritten with garbage: the engine's check says so.
    const std::string damaged = dir.file("damaged.db");
    // Enough rows to make the file grow past the eight pages asked for below; the lambda is called
    // at once so that the text can be const.
    const std::string withRows = [&] {
        std::string sql;
        for (int i = 0; i < 400; ++i)
            sql += "insert into cProduct (Account, opstatus, ProdCode) values ('ACME', ' ', 'P" +
                   std::to_string(i) + "');";
        return sql;
    }();
    test::MakeComplaintDb(damaged, withRows);
    std::string bytes = test::ReadFileBytes(damaged);
    const std::size_t pageSize = 4096;
    // Also keeps the unsigned subtraction below from wrapping round on a short file.
    ASSERT_GT(bytes.size(), 8 * pageSize);
    // Starts 100 bytes into the last page but one and changes 200 bytes. In a file of 40960 bytes
    // these are 32868 to 33067. XOR with a value other than zero changes every byte it touches,
    // where a fixed filler could match what was there.
    for (std::size_t i = 0; i < 200; ++i) bytes[bytes.size() - 2 * pageSize + 100 + i] ^= 0x5A;
    test::WriteFileBytes(damaged, bytes);
    result = Check({damaged});
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("The engine's integrity check: "), std::string::npos) << result.out;
}

// The checker reads files only: a file whose name reads like a server database's is that file.
TEST(CheckProgram, AFileNamedLikeAServerDatabaseIsThatFile) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("postgresql:/h"));
    test::MakeComplaintDb(dir.file("postgresql:/h/acc"), "");
    std::filesystem::copy_file(test::JetDataFile("complaints/complaints-target-jet4.mdb"),
                               dir.file("host=h dbname=acc"));
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://h/acc", "Kelvane database file"},
        {"host=h dbname=acc", "(Jet 4)"},
    };
    for (const auto& [name, kind] : cases) {
        SCOPED_TRACE(name);
        test::ProcessOptions options;
        // The names are relative, so the program has to start in this directory. Check() sets no
        // working directory, which is why the options are built here.
        options.workingDir = dir.path().string();
        options.env["KELVANE_DB_PASSWORD"] = "";
        const auto result = test::RunProcess(KELVANE_CHECK_EXE, {name}, options);
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        // The kind tells the two files apart and shows that the named file was opened.
        EXPECT_NE(result.out.find(kind), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("OK: no damage found."), std::string::npos) << result.out;
    }
}

TEST(CheckProgram, TellsItsVersionAndUsage) {
    const auto version = Check({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the program's name.
    EXPECT_EQ(version.out.rfind("kelvane-check ", 0), 0u) << version.out;
    const auto help = Check({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("Exit status: 0 no damage found, 1 damage found"), std::string::npos)
        << help.out;
}

TEST(CheckProgram, WhatCannotBeReadExitsWithTwo) {
    test::TempDir dir;
    const std::string text = dir.file("notes.mdb");
    test::WriteFileBytes(text, "just some text\n");
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    // The text file shows that contents count and not the .mdb ending. Damage in MSysObjects, the
    // catalogue of an Access file, gives 2 and not 1, because without it the tables cannot be
    // listed for checking. Naming the same file twice still counts as two files.
    const Case cases[] = {
        {{dir.file("missing.mdb")}, "there is no such file"},
        {{text}, "is not a database"},
        {{test::JetDataFile("ASampleDatabase.accdb")}, "Access 2007 or later"},
        {{test::JetDataFile("damaged-property-loop.mdb")},
         "could not be read as an Access database: table 'MSysObjects' is damaged"},
        {{}, "no file given"},
        {{text, text}, "one file is checked at a time"},
        {{"--frobnicate", text}, "unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        const auto result = Check(c.args);
        EXPECT_EQ(result.exitStatus, 2) << c.said << ": " << result.out << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace kelvane::check
