// A copy between two Kelvane files is made inside the engine, a batch of records to a
// statement, in plain mode and in update mode. Whatever the files hold, the target's rows
// (every column, in order, with their row ids) and the audit log must be exactly those of the
// record-by-record copy, and the counts shown the same; on plain and encrypted files, with
// source and target one file, and with batch borders anywhere. (A small copy from an encrypted file
// is left to the records, as attaching the file costs more than it saves; these copies are made
// inside the engine all the same.) The user's name the rows are stamped with holds quotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImportFixture.h"

namespace kelvane::test {
namespace {

// Records of several accounts interleaved, keys that differ in letter case only, É and é,
// numbers where texts are expected, binary values, a key repeated, a row in the account's
// other spelling, an empty text and no value. In update mode: keys the target account holds
// in other letters, one another account holds, É found by a key the run added as é, and keys
// written over twice in one run.
std::string MixedSourceSql() {
    return AccountRowSql("ACME", " ") +
           "INSERT INTO cManufac (Account, opstatus, LUseDate, LastUser, ManuCode, ManuName,"
           " Country) VALUES"
           " ('ACME', ' ', '01011999', 'olduser', 'k1', 'lower', 'UK'),"
           " ('OTHER', ' ', '01011999', 'olduser', 'K1', 'not ours', 'FR'),"
           " ('ACME', 'D', '01011999', 'olduser', 'K1', 'upper, deleted', NULL),"
           " ('acme', ' ', '01011999', 'olduser', 'Élan', 'accent', 'FR'),"
           " ('ACME', ' ', '01011999', 'olduser', 'élan', 'accent small', ''),"
           " ('ACME', ' ', NULL, NULL, 42, 17.5, X'00FF10'),"
           " ('OTHER', ' ', '01011999', 'olduser', 'K7', 'not ours', 'DE'),"
           " ('ACME', ' ', '01011999', 'olduser', X'4B38', X'', 3),"
           " ('ACME', ' ', '01011999', 'olduser', 'k1', 'again', 'UK'),"
           " ('Acme', ' ', '01011999', 'olduser', 'K 9', 'it''s \"quoted\"', 'IE');";
}

std::string MixedTargetSql() {
    return AccountRowSql("ACME-NEW", " ") +
           MasterRowsSql("cManufac", "ACME-NEW", {"k1", "K9"}, "the target's own") +
           MasterRowsSql("cManufac", "OTHER", {"K1"}, "other's");
}

struct Copied {
    RunOutcome result;
    TextRows rows;  // row id and every column
    std::string log;
    std::vector<RunControls::Progress> progress;
    long redraws;
};

enum class Files { Plain, Encrypted, OneFile };

Copied CopyMixed(Files files, bool update, bool insideEngine, long batchRecords) {
    ImportFixture f(files == Files::Encrypted ? "s3cret pass" : "");
    if (files == Files::OneFile) {
        f.sourcePath = f.targetPath;
        MakeComplaintDb(f.targetPath, MixedSourceSql() + MixedTargetSql(), f.key);
        f.open();
    } else {
        f.makeAndOpen(MixedSourceSql(), MixedTargetSql());
    }
    f.state.copyInsideEngine = insideEngine;
    f.state.copyInsideEngineAlways = true;
    f.state.saveBatchRecords = batchRecords;
    f.state.engineBatchRecords = batchRecords;
    f.state.saveBatchTime = std::chrono::hours(1);
    // The stamps the run sets hold quotes of both kinds.
    f.controls.setText(Control::cmboImportUser, "o'Neill \"ops\"");
    f.controls.tick(Control::chkManu);
    f.controls.tick(Control::chkTargetUpdate, update);
    const RunOutcome result = f.run();
    f.state.dbSource->Close();
    f.state.dbTarget->Close();
    return {result,
            f.target("SELECT rowid, Account, opstatus, LUseDate, LastUser, ManuCode,"
                     " typeof(ManuCode), ManuName, typeof(ManuName), Country, typeof(Country)"
                     " FROM cManufac ORDER BY rowid"),
            f.log(), f.controls.progress, static_cast<long>(f.controls.shownAtRedraw.size())};
}

TEST(EngineCopy, LeavesExactlyWhatARecordByRecordCopyLeaves) {
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "update mode" : "plain mode");
        for (const Files files : {Files::Plain, Files::Encrypted, Files::OneFile}) {
            SCOPED_TRACE(files == Files::Plain       ? "plain files"
                         : files == Files::Encrypted ? "encrypted files"
                                                     : "source and target one file");
            const Copied one = CopyMixed(files, update, false, 1000);
            ASSERT_EQ(one.result, RunOutcome::Completed) << one.log;
            // The account's eight records (its deleted one too), after the rows the file had;
            // in update mode four of them write over rows of the same key.
            ASSERT_EQ(one.rows.size(),
                      (files == Files::OneFile ? 10u : 0u) + 3u + (update ? 4u : 8u));
            for (const long batch : {1L, 3L, 1000L}) {
                SCOPED_TRACE("batches of " + std::to_string(batch));
                const Copied inside = CopyMixed(files, update, true, batch);
                EXPECT_EQ(inside.result, RunOutcome::Completed);
                EXPECT_EQ(inside.rows, one.rows);
                EXPECT_EQ(inside.log, one.log);
                EXPECT_EQ(inside.progress, one.progress);
                // Copied inside the engine (the window redrawn once a batch), not record by
                // record.
                EXPECT_EQ(inside.redraws, (8 + batch - 1) / batch);
            }
        }
    }
}

}  // namespace
}  // namespace kelvane::test
