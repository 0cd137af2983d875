// An Access (Jet) file chosen as the source or the target, through the file buttons, the
// opening of both files, the pick lists and the run, as the window and kelvane-import do it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "app/FindFileButtons.h"
#include "app/FormEvents.h"
#include "db/files/TemporaryCopy.h"
#include "import/ImportRun.h"
#include "jet/JetFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

const char* const kTargetRows =
    "INSERT INTO ccaccnts (Account, opstatus) VALUES ('TGT',' ');"
    "INSERT INTO ccuser (userid, account, opstatus) VALUES ('IMPUSER','TGT',' ');";

class JetSourceTest : public AppFixture {
protected:
    JetSourceTest() {
        fs::create_directories(dir.path() / "import");
        fs::create_directories(dir.path() / "data");
        fs::create_directories(dir.path() / "tmp");
        // The converted copies go here, where the test can see them come and go.
        ::setenv("TMPDIR", dir.file("tmp").c_str(), 1);
        source = dir.file("import/nwind.mdb");
        target = dir.file("data/target.mdb");
        WriteFileBytes(source, ReadFileBytes(JetDataFile("nwind.mdb")));
        MakeComplaintDb(target, kTargetRows);
        original = ReadFileBytes(source);
    }
    ~JetSourceTest() override { ::unsetenv("TMPDIR"); }

    void Choose(const std::string& src, const std::string& tgt) {
        window.fileChoices.emplace_back(FileChoice{src, fs::path(src).filename().string()});
        cmdFindSourceDBFile_Click(state, window, window);
        window.fileChoices.emplace_back(FileChoice{tgt, fs::path(tgt).filename().string()});
        cmdFindTargetFile_Click(state, window, window);
    }

    std::vector<std::string> TemporaryCopies() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / "tmp")) {
            // The mark every copy's folder holds is no copy.
            if (e.path().filename() == db::detail::TemporaryCopy::kMarker) continue;
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    std::string source, target, original;
};

TEST_F(JetSourceTest, OpensAndStopsAtTheMissingTableLeavingTheFileAsItWas) {
    Choose(source, target);
    ASSERT_TRUE(state.gDBOpen);
    EXPECT_EQ(state.dbSource->Name(), source);
    // The copy exists while the databases are open, in a private folder.
    EXPECT_EQ(TemporaryCopies().size(), 2u);
    ASSERT_EQ(window.messageTexts().size(), 1u);
    EXPECT_EQ(window.messageTexts()[0],
              source + " has no table ccaccnts: it is not a complaint database");

    window.messages.clear();
    window.setText(Control::cmboAccountSource, "ACME");
    window.setText(Control::cmboAccountTarget, "TGT");
    window.setText(Control::cmboImportUser, "IMPUSER");
    // The run is refused before its questions, naming the table the copy lacks.
    EXPECT_EQ(cmdImport_Click(state, window), RunOutcome::Refused);
    ASSERT_FALSE(window.messageTexts().empty());
    EXPECT_NE(window.messageTexts().back().find("no such table: ccaccnts"), std::string::npos)
        << window.messageTexts().back();

    Form_Unload(state);
    EXPECT_EQ(ReadFileBytes(source), original) << "the Access file is never written";
    EXPECT_EQ(TemporaryCopies(), std::vector<std::string>{}) << "the copy goes with the databases";
    EXPECT_EQ(CopiesOf(source), std::vector<std::string>{});
}

TEST_F(JetSourceTest, AccessTargetOfAnotherFormatIsRefusedWithTheConvertCommand) {
    const std::string jetTarget = dir.file("data/old.mdb");
    WriteFileBytes(jetTarget, original);  // nwind.mdb: Access 97
    Choose(source, jetTarget);
    EXPECT_FALSE(state.gDBOpen);
    ASSERT_EQ(window.messageTexts().size(), 1u);
    EXPECT_EQ(window.messageTexts()[0],
              "'" + jetTarget +
                  "' is an Access 97 (Jet 3) database. Kelvane reads Access files but writes "
                  "only its own database files and Access 2000-2003 (Jet 4) files, so it cannot "
                  "import into this one. Make a Kelvane copy of it with\n\n    kelvane-convert '" +
                  jetTarget + "' '" + dir.file("data/old-kelvane.mdb") +
                  "'\n\nand choose the copy as the file to import to.");
    EXPECT_EQ(CopiesOf(jetTarget), std::vector<std::string>{}) << "no backup of a refused file";
    EXPECT_EQ(ReadFileBytes(jetTarget), original);
    EXPECT_EQ(TemporaryCopies(), std::vector<std::string>{});
}

// An Access 2000-2003 file is the target itself: backed up as a Kelvane file is, written in
// place with Access's lock file beside it while it is open, and nothing converted of it.
TEST_F(JetSourceTest, AccessTargetIsBackedUpAndWrittenInPlace) {
    const std::string accessSource = dir.file("import/complaints-source.mdb");
    const std::string jetTarget = dir.file("data/complaints.mdb");
    WriteFileBytes(accessSource,
                   ReadFileBytes(JetDataFile("complaints/complaints-source-jet4.mdb")));
    const std::string before =
        ReadFileBytes(JetDataFile("complaints/complaints-target-jet4.mdb"));
    WriteFileBytes(jetTarget, before);
    Choose(accessSource, jetTarget);
    ASSERT_TRUE(state.gDBOpen) << (window.messageTexts().empty() ? "" : window.messageTexts()[0]);
    EXPECT_EQ(window.messageTexts(), std::vector<std::string>{});
    EXPECT_EQ(CopiesOf(jetTarget), std::vector<std::string>{"complaints.mdb.001"});
    EXPECT_TRUE(ReadFileBytes(jetTarget + ".001") == before);
    EXPECT_TRUE(fs::exists(dir.file("data/complaints.ldb")));
    EXPECT_EQ(TemporaryCopies().size(), 2u) << "only the source is converted";

    window.setText(Control::cmboAccountSource, "BRIGHT");
    window.setText(Control::cmboAccountTarget, "bright");
    window.setText(Control::cmboImportUser, "TUSER2");
    window.tick(Control::chkProducts);
    EXPECT_EQ(cmdImport_Click(state, window), RunOutcome::Completed);
    EXPECT_EQ(window.messageTexts().back(), "Import Completed");
    Form_Unload(state);
    EXPECT_FALSE(fs::exists(dir.file("data/complaints.ldb")));
    EXPECT_FALSE(fs::exists(jetTarget + "-journal"));
    EXPECT_FALSE(ReadFileBytes(jetTarget) == before);
    EXPECT_EQ(TemporaryCopies(), std::vector<std::string>{});
}

TEST_F(JetSourceTest, PasswordOfTheAccessFileMustMatchTheSetting) {
    std::string bytes = original;
    StoreJetPassword(bytes, "Sesam-42");
    WriteFileBytes(source, bytes);
    MakeComplaintDb(dir.file("data/keyed.mdb"), kTargetRows, "Sesam-42");

    ::setenv("KELVANE_DB_PASSWORD", "sesam-42", 1);
    Choose(source, dir.file("data/keyed.mdb"));
    EXPECT_FALSE(state.gDBOpen);
    ASSERT_FALSE(window.messageTexts().empty());
    EXPECT_EQ(window.messageTexts()[0], "Cannot open the source database: '" + source +
                                            "': wrong database password, or the file is not a "
                                            "database");

    window.messages.clear();
    ::setenv("KELVANE_DB_PASSWORD", "Sesam-42", 1);
    Choose(source, dir.file("data/keyed.mdb"));
    EXPECT_TRUE(state.gDBOpen);
    Form_Unload(state);
    EXPECT_EQ(ReadFileBytes(source), bytes);
    EXPECT_EQ(TemporaryCopies(), std::vector<std::string>{});
}

// The one seam between an Access source and the run is the converted copy: with the complaint
// tables added to the copy of a real file, the whole run goes through, on the copy.
TEST_F(JetSourceTest, RunOnAnAccessSourceIsTheRunOnItsConvertedCopy) {
    std::string converted;
    state.engine.emplace([&](const std::string& jet, const std::string& copy,
                             const std::string& pw) {
        db::DBEngine::ConvertInChildProcess(jet, copy, pw);
        converted = copy;
        ExecSql(copy, SchemaSql() +
                          "INSERT INTO ccaccnts (Account, opstatus, AccName) VALUES "
                          "('ACME',' ','Acme Ltd');"
                          "INSERT INTO cManufac (Account, opstatus, LUseDate, LastUser, ManuCode, "
                          "ManuName) SELECT 'ACME', ' ', '01011999', 'olduser', CustomerID, "
                          "CompanyName FROM Customers WHERE Country = 'Germany';");
    });
    Choose(source, target);
    ASSERT_TRUE(state.gDBOpen);
    EXPECT_EQ(window.messageTexts(), std::vector<std::string>{});
    window.setText(Control::cmboAccountSource, "ACME");
    window.setText(Control::cmboAccountTarget, "TGT");
    window.setText(Control::cmboImportUser, "IMPUSER");
    window.tick(Control::chkManu);

    EXPECT_EQ(cmdImport_Click(state, window), RunOutcome::Completed);
    EXPECT_EQ(window.messageTexts().back(), "Import Completed");
    // The German customers of the Access file, as manufacturers of the target account.
    const auto rows = QueryRows(
        target, "SELECT ManuCode, ManuName FROM cManufac WHERE Account = 'TGT' ORDER BY ManuCode");
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0],
              (std::vector<db::Value>{db::Value("ALFKI"), db::Value("Alfreds Futterkiste")}));
    // The work table went into the copy.
    EXPECT_EQ(QueryRows(converted, "SELECT count(*) FROM AccountTransfer")[0][0], db::Value(0));
    EXPECT_TRUE(fs::exists(dir.file("import/Import.Aud")));

    Form_Unload(state);
    EXPECT_EQ(ReadFileBytes(source), original);
    EXPECT_FALSE(fs::exists(converted));
    EXPECT_EQ(TemporaryCopies(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvane::test
