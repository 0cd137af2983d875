// The window and kelvane-import drive the same procedures: the same inputs leave the same
// target database, backup and audit log (time stamps aside).
#include <QCheckBox>

#include "ModalAnswerer.h"
#include "app/FindFileButtons.h"
#include "app/frmKelvane.h"
#include "cli/CliFixture.h"
#include "import/ImportRun.h"
#include "support/ScriptedControls.h"

namespace kelvane::test {
namespace {

// The tables compared after both runs; one left out here could differ unnoticed.
const char* const kTables[] = {"ccaccnts", "ccuser",  "cSetSea2", "cProdgrp", "cProduct",
                               "csubgrp",  "ccGroup", "csubsafe", "ccSafety", "ccSource",
                               "cFrom",    "cExtact", "cIntact",  "cManufac"};

// Plays the operator: picks both files, names the accounts, ticks the boxes and imports. Must
// return void, since ASSERT_EQ leaves the function with a plain return.
void runInWindow(const std::string& source, const std::string& target) {
    frmKelvane window;
    ModalAnswerer answerer(&window);  // every box gets its default button: Yes, and OK
    window.startUp();

    ScriptedControls dialog;
    // Listed in the order of the two clicks below, source first.
    dialog.fileChoices = {FileChoice{source, "source.mdb"}, FileChoice{target, "target.mdb"}};
    cmdFindSourceDBFile_Click(window.state(), window, dialog);
    cmdFindTargetFile_Click(window.state(), window, dialog);
    window.setText(Control::cmboAccountSource, "acme");
    window.setText(Control::cmboAccountTarget, "NewAcc");
    // Seven boxes, the counterpart of --all on the command line; chkTargetUpdate is not among
    // them.
    for (const char* box : {"chkProducts", "chkCOmpType", "chkCompGroup", "chkManu", "chkSource",
                            "chkPurchase", "chkActions"}) {
        window.findChild<QCheckBox*>(QLatin1String(box))->setChecked(true);
    }
    ASSERT_EQ(cmdImport_Click(window.state(), window), RunOutcome::Completed);
    window.close();
}

TEST_F(CliFixture, WindowAndCommandLineLeaveTheSameTargetBackupAndLog) {
    // A directory of its own, because both runs leave a target.mdb.001 and an Import.Aud under the
    // same names.
    TempDir windowDir;
    const std::string windowSource = windowDir.file("source.mdb");
    const std::string windowTarget = windowDir.file("target.mdb");
    MakeComplaintDb(windowSource, kSourceRows);
    MakeComplaintDb(windowTarget, kTargetRows);

    runInWindow(windowSource, windowTarget);
    // Same accounts as in the window; --yes takes the place of the default buttons clicked there.
    const auto r = run({"--source", "source.mdb", "--target", "target.mdb", "--from", "acme",
                        "--to", "NewAcc", "--all", "--yes"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    for (const char* table : kTables) {
        SCOPED_TRACE(table);
        // Ordering by rowid makes the comparison repeatable and also shows up rows inserted in a
        // different order.
        const std::string all = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
        EXPECT_EQ(QueryRows(windowTarget, all), QueryRows(target, all));
    }
    // Two runs that both imported nothing would compare equal, so check that rows arrived under
    // the new account.
    EXPECT_FALSE(QueryRows(target, "SELECT * FROM cProdgrp WHERE Account = 'NewAcc'").empty());
    EXPECT_EQ(ReadFileBytes(windowTarget + ".001"), ReadFileBytes(target + ".001"));
    EXPECT_EQ(withoutTimes(ReadFileBytes(windowDir.file("Import.Aud"))),
              withoutTimes(ReadFileBytes(dir.file("Import.Aud"))));
}

}  // namespace
}  // namespace kelvane::test
