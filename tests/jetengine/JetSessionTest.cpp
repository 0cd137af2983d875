/*
 * Tests the engine working on an Access file in place, on copies of real files in a temporary
 * folder. Reading is judged by running the same queries on the converted copy and comparing the
 * results; writing is judged by the file's raw bytes, by CheckJetFile and by opening the file
 * again. Other tests leave a lock file, a journal or damaged bytes behind and look at what the
 * next open, backup or verification does. An open in place holds the lock file, so a database must
 * be closed or destroyed before the same path is opened in place again.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/BackupCopy.h"
#include "check/CheckJetFile.h"
#include "db/DBEngine.h"
#include "db/Error.h"
#include "db/TableDefs.h"
#include "db/jet/AccessLockFile.h"
#include "db/jet/PageJournal.h"
#include "jet/JetFiles.h"
#include "support/ErrorOf.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using db::detail::AccessLockFile;
using db::detail::PageJournal;

// The password travels in the connect string, after ";PWD=". A wrong password, a foreign lock file
// or an unsupported format makes this throw, which the tests catch with ErrorOf.
db::Database OpenInPlace(const std::string& path, const std::string& password = "") {
    return db::DBEngine().OpenDatabase(db::DatabaseName::Parse(path), false, false,
                                       ";PWD=" + password, db::AccessOpen::InPlace);
}

// The converted copy of the same file, as every Access file opened before this engine.
db::Database OpenConverted(const std::string& path) {
    return db::DBEngine().OpenDatabase(db::DatabaseName::Parse(path), false, false, ";PWD=");
}

// A query's whole result, held apart from its recordset so that two databases' answers can be
// compared. Equality covers the column names, the values and the order of both.
struct Rows {
    std::vector<std::string> names;
    std::vector<std::vector<db::Value>> values;
    friend bool operator==(const Rows&, const Rows&) = default;
    // GoogleTest calls this to show a failed comparison. Integers are marked "i:" and reals "r:",
    // since an integer and a real could otherwise print alike and hide why the rows differ.
    friend void PrintTo(const Rows& rows, std::ostream* out) {
        for (const std::string& n : rows.names) *out << n << "|";
        for (const auto& row : rows.values) {
            *out << "\n";
            for (const db::Value& v : row)
                *out << (v.isNull() ? std::string("<null>")
                                    : (v.isInteger() ? "i:"
                                       : v.isReal()  ? "r:"
                                                     : "") +
                                          v.toText())
                     << "|";
        }
    }
};

Rows Query(db::Database& db, const std::string& sql, const std::vector<db::Value>& params) {
    db::Recordset rs = db.OpenRecordset(sql, params);
    Rows out;
    for (int i = 0; i < rs.Fields().Count(); ++i) out.names.push_back(rs.Fields(i).Name());
    // An empty result has no first row to move to; the loop below then ends at once.
    if (rs.RecordCount() > 0) rs.MoveFirst();
    for (; !rs.Eof(); rs.MoveNext()) {
        std::vector<db::Value> row;
        for (int i = 0; i < rs.Fields().Count(); ++i) row.push_back(rs.Fields(i).GetValue());
        out.values.push_back(std::move(row));
    }
    // The count the recordset reports must agree with the rows actually walked, whichever way the
    // database was opened.
    EXPECT_EQ(static_cast<long>(out.values.size()), rs.RecordCount()) << sql;
    return out;
}

class JetSessionTest : public ::testing::Test {
protected:
    // Keeps only the last part of the name, so copying the same data file twice gives the same
    // path and puts the original bytes back.
    std::string copyOf(const std::string& name) {
        const std::string to = dir.file(fs::path(name).filename().string());
        fs::copy_file(JetDataFile(name), to, fs::copy_options::overwrite_existing);
        return to;
    }
    // GoogleTest builds a new fixture for each test, so no test sees another's files.
    TempDir dir;
};

// Every query the run makes, on the file read in place and on its converted copy: the same
// columns, rows and values, in the same order.
TEST_F(JetSessionTest, TheRunsQueriesReadWhatTheConvertedCopyHolds) {
    // Each of these 11 tables is asked for 3 accounts below, which adds 33 queries to the 8
    // written out: 41 for each file.
    const std::vector<std::string> masters = {"cProdgrp", "cProduct", "csubgrp",  "ccGroup",
                                              "csubsafe", "ccSafety", "ccSource", "cFrom",
                                              "cExtact",  "cIntact",  "cManufac"};
    for (const char* file :
         {"complaints/complaints-target-jet4.mdb", "complaints/complaints-source-jet4.mdb"}) {
        SCOPED_TRACE(file);
        const std::string path = copyOf(file);
        const std::string before = ReadFileBytes(path);
        db::Database converted = OpenConverted(path);
        db::Database inPlace = OpenInPlace(path);
        struct Case {
            std::string sql;
            std::vector<db::Value> params;
        };
        // The accounts are given in varying case, with an accented letter among them, because
        // ucase must fold both sides alike in the two ways of reading. "nobody" is there for a
        // result that may have columns but no rows.
        std::vector<Case> cases = {
            {"select * from ccaccnts where ucase(account) = ucase(?)", {"café noir"}},
            {"select * from ccaccnts where ucase(account) = ucase(?) and opstatus = ' '",
             {"BRIGHT"}},
            {"select * from ccaccnts where ucase(account) = ucase(?) and opstatus = 'D'",
             {"CAFÉ NOIR"}},
            {"select account from ccaccnts where ucase(account) = ucase(?) and opstatus = ' '",
             {"acme"}},
            {"select * from ccaccnts where ucase(account) = ucase(?)", {"nobody"}},
            {"Select account From ccaccnts  where opstatus=' ' order by account", {}},
            {"Select userid From ccuser  where opstatus=' ' order by account", {}},
            {"select * from [ccuser]", {}},
        };
        for (const std::string& table : masters) {
            for (const char* account : {"ACME", "café noir", "bulk"})
                cases.push_back(
                    {"select * from " + table + " where ucase(Account) = ucase(?)", {account}});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            // No rows are written down here: the converted copy is the measure, so a change to the
            // test data needs no change to this test.
            EXPECT_EQ(Query(inPlace, c.sql, c.params), Query(converted, c.sql, c.params));
        }
        // Closed before the bytes are compared, so that a write made by the close would show as
        // well.
        inPlace.Close();
        EXPECT_TRUE(ReadFileBytes(path) == before) << "reading writes nothing";
    }
}

TEST_F(JetSessionTest, TablesAndTheirFieldsAreThoseOfTheConvertedCopy) {
    const std::string path = copyOf("complaints/complaints-target-jet4.mdb");
    db::Database converted = OpenConverted(path);
    db::Database inPlace = OpenInPlace(path);
    db::TableDefList& want = converted.TableDefs();
    db::TableDefList& got = inPlace.TableDefs();
    // An ASSERT, because the loop uses the same index in both lists and must not run past the
    // shorter one. The count of fields below is checked in the same way.
    ASSERT_EQ(got.Count(), want.Count());
    for (int t = 0; t < want.Count(); ++t) {
        SCOPED_TRACE(want.Item(t).Name());
        // Tables are paired by position, so with a different name here the field comparisons would
        // mean nothing.
        ASSERT_EQ(got.Item(t).Name(), want.Item(t).Name());
        db::FieldDefList& wf = want.Item(t).Fields();
        db::FieldDefList& gf = got.Item(t).Fields();
        ASSERT_EQ(gf.Count(), wf.Count());
        for (int f = 0; f < wf.Count(); ++f) {
            SCOPED_TRACE(wf.Item(f).Name());
            EXPECT_EQ(gf.Item(f).Name(), wf.Item(f).Name());
            EXPECT_EQ(gf.Item(f).Type(), wf.Item(f).Type());
            EXPECT_EQ(gf.Item(f).Size(), wf.Item(f).Size());
        }
    }
    // The property the run changes, as the designer left it.
    EXPECT_FALSE(got.Item("cSetSea2").Fields().Item("Tagger").AllowZeroLength());
    EXPECT_TRUE(got.Item("ccaccnts").Fields().Item("Notes").AllowZeroLength());
}

// The one property change the run makes, kept in the file, inside a transaction or not.
TEST_F(JetSessionTest, AllowZeroLengthIsWrittenIntoTheTablesProperties) {
    // Both rounds and the rollback below work on this one file, each starting from what the one
    // before left in it.
    const std::string path = copyOf("complaints/complaints-target-jet4.mdb");
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction);
        {
            // The inner block ends this database before the next open, which its lock file would
            // otherwise refuse. The value is then read back from the file and not from the field
            // object that was set.
            db::Database db = OpenInPlace(path);
            if (inTransaction) db.BeginTrans();
            db::FieldDef& tagger = db.TableDefs().Item("cSetSea2").Fields().Item("Tagger");
            // The flag doubles as the value: false is set outside a transaction, then true inside
            // one, so the second round has to change what the first left.
            tagger.SetAllowZeroLength(inTransaction);
            if (inTransaction) db.CommitTrans();
        }
        db::Database db = OpenInPlace(path);
        EXPECT_EQ(db.TableDefs().Item("cSetSea2").Fields().Item("Tagger").AllowZeroLength(),
                  inTransaction);
        db.Close();
        const check::CheckReport report = check::CheckJetFile(path, true);
        for (const auto& fault : report.faults) ADD_FAILURE() << fault;
    }
    // Rolled back, the property stays as it was.
    db::Database db = OpenInPlace(path);
    db.BeginTrans();
    // The loop left the property true, so a false that outlived the rollback would show in the
    // next open.
    db.TableDefs().Item("cSetSea2").Fields().Item("Tagger").SetAllowZeroLength(false);
    db.Rollback();
    db.Close();
    EXPECT_TRUE(
        OpenInPlace(path).TableDefs().Item("cSetSea2").Fields().Item("Tagger").AllowZeroLength());
}

TEST_F(JetSessionTest, QueriesOfOtherFormsAreRefusedSayingWhich) {
    const std::string path = copyOf("complaints/complaints-target-jet4.mdb");
    db::Database db = OpenInPlace(path);
    struct Case {
        const char* sql;
        const char* saying;
    };
    // Each query breaks one rule of the accepted form, or names a table or column that does not
    // exist. The last has ucase on the column but not on the parameter, and the message shows the
    // form wanted.
    const std::vector<Case> cases = {
        {"select count(*) from ccaccnts", "cannot be run on an Access file"},
        {"select * from ccaccnts where account like 'A%'", "a condition must be an equality"},
        {"select * from ccaccnts where account = 'A' or opstatus = 'D'",
         "\"or\" is not understood"},
        {"select * from ccaccnts, ccuser", "\",\" is not understood"},
        {"delete from ccaccnts", "it is not a select"},
        {"select * from nosuch", "no such table: nosuch"},
        {"select nosuch from ccaccnts", "no such column: nosuch"},
        {"select * from ccaccnts where ucase(account) = ?", "ucase(column) = ucase(?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // The one parameter goes along with every query, even those without a "?"; the message
        // must still be about the query's form or its names.
        const std::string error = ErrorOf([&] { db.OpenRecordset(c.sql, {"x"}); });
        EXPECT_NE(error.find(c.saying), std::string::npos) << error;
    }
}

TEST_F(JetSessionTest, OnlyJet4FilesOpenInPlaceAndWithTheirPassword) {
    struct Case {
        const char* file;
        const char* saying;
    };
    for (const Case& c : std::vector<Case>{
             {"nwind.mdb",
              "is an Access 97 (Jet 3) file. Kelvane writes Access 2000-2003 (Jet 4) "
              "files only"},
             {"ASampleDatabase.accdb", "is an Access 2007 or later (ACE, .accdb) file"}}) {
        SCOPED_TRACE(c.file);
        const std::string path = copyOf(c.file);
        const std::string error = ErrorOf([&] { OpenInPlace(path); });
        EXPECT_NE(error.find("'" + path + "' " + c.saying), std::string::npos) << error;
        // An open refused for the file's format must not leave a lock file that would keep others
        // out.
        EXPECT_FALSE(fs::exists(AccessLockFile::PathFor(path)));
    }

    const std::string path = copyOf("complaints/complaints-target-jet4.mdb");
    std::string bytes = ReadFileBytes(path);
    StoreJetPassword(bytes, "Sesam-42");
    WriteFileBytes(path, bytes);
    // The second differs from the stored password only in the case of its first letter, so the
    // comparison has to be case-sensitive.
    for (const char* wrong : {"", "sesam-42"}) {
        const std::string error = ErrorOf([&] { OpenInPlace(path, wrong); });
        EXPECT_EQ(error, "'" + path + "': wrong database password, or the file is not a database");
        // The message must not give away the password stored in the file.
        EXPECT_EQ(error.find("Sesam"), std::string::npos);
    }
    db::Database db = OpenInPlace(path, "Sesam-42");
    EXPECT_EQ(Query(db, "select userid from ccuser", {}).values.size(), 4u);
    db.Close();
    // Opening with a password and reading leave the file as it was, password included.
    EXPECT_TRUE(ReadFileBytes(path) == bytes);

    // Pages encoded, as Access encodes them: read as the plain file.
    const std::string plain = copyOf("complaints/complaints-target-jet4.mdb");
    // A second name, so that the plain and the encoded file can be open together, each with its
    // own lock file.
    const std::string encoded = dir.file("encoded.mdb");
    // copyOf gave the path used above and overwrote it, so these bytes carry no password again.
    bytes = ReadFileBytes(plain);
    EncodeJetPages(bytes, 0x5EED1234);
    WriteFileBytes(encoded, bytes);
    db::Database a = OpenInPlace(plain);
    db::Database b = OpenInPlace(encoded);
    for (const char* sql : {"select * from ccaccnts", "select * from cProdgrp"})
        EXPECT_EQ(Query(b, sql, {}), Query(a, sql, {})) << sql;
}

TEST_F(JetSessionTest, TheAccessLockFileLiesBesideItWhileItIsOpen) {
    const std::string path = copyOf("complaints/complaints-target-jet4.mdb");
    const std::string ldb = dir.file("complaints-target-jet4.ldb");
    {
        db::Database db = OpenInPlace(path);
        // An ASSERT, since the next check reads this file.
        ASSERT_TRUE(fs::exists(ldb));
        EXPECT_EQ(AccessLockFile::ComputersIn(ReadFileBytes(ldb)),
                  std::vector<std::string>{AccessLockFile::ComputerName()});
        // The second open comes from the same process, so the lock must hold within a program and
        // not only between programs.
        const std::string second = ErrorOf([&] { OpenInPlace(path); });
        EXPECT_NE(second.find("is in use by another program"), std::string::npos) << second;
        db.Close();
        // Close itself removes the file; `db` is still in scope here.
        EXPECT_FALSE(fs::exists(ldb));
    }
    // Access's own, from another computer, refuses the open before anything is read.
    std::string access(64, '\0');
    // The computer's name starts at byte 0 and the user's at byte 32; the rest of the 64 bytes
    // stays zero.
    access.replace(0, 8, "FRONTDSK");
    access.replace(32, 5, "Admin");
    WriteFileBytes(ldb, access);
    const std::string error = ErrorOf([&] { OpenInPlace(path); });
    EXPECT_NE(error.find("in use by another program"), std::string::npos) << error;
    EXPECT_NE(error.find("FRONTDSK"), std::string::npos) << error;
    // The refused open must neither remove nor rewrite a lock file that belongs to another
    // computer.
    EXPECT_TRUE(ReadFileBytes(ldb) == access);
}

// A commit stopped by a kill leaves its journal: a sealed one holding page 5's image as it is
// now, with page 5 overwritten and a page added in the file, as a commit killed half-way
// through its page writes leaves them. Returns the file's bytes before.
std::string LeaveStoppedCommit(const std::string& path) {
    const std::string before = ReadFileBytes(path);
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        // The journal is made while the file is still whole, so it takes the good image of page 5.
        // The page count is also the one from before, without the page added below, which has to
        // be gone again once the journal is put back.
        PageJournal journal(path, fd, 4096, static_cast<std::uint32_t>(before.size() / 4096), {5});
        ::close(fd);
        // Left as a killed program leaves it: not removed.
        const std::string kept = ReadFileBytes(PageJournal::PathFor(path));
        // The journal's bytes have to be read before this call and written back after it; what
        // then lies on the disk belongs to a commit that nobody will finish.
        journal.remove();
        WriteFileBytes(PageJournal::PathFor(path), kept);
    }
    std::string damaged = before;
    // Page 5 is bytes 20480 to 24575. The data file must reach at least that far, or replace would
    // throw or lengthen it.
    damaged.replace(5 * 4096, 4096, std::string(4096, '\x5A'));
    damaged += std::string(4096, '\x01');
    // Written in place: the journal knows the file by its identity.
    const int fd = ::open(path.c_str(), O_WRONLY);
    // The new bytes are longer than the file, so writing from offset 0 covers all of it without
    // truncating. A short write would leave other damage than the tests expect, and fails here.
    EXPECT_EQ(::pwrite(fd, damaged.data(), damaged.size(), 0),
              static_cast<ssize_t>(damaged.size()));
    ::close(fd);
    return before;
}

TEST_F(JetSessionTest, AJournalLeftBesideTheFileIsPutBackBeforeItIsRead) {
    const std::string path = copyOf("complaints/complaints-target-jet4.mdb");
    const std::string before = LeaveStoppedCommit(path);
    db::Database db = OpenInPlace(path);
    // Compared while the database is open: the open itself must restore page 5 and cut off the
    // added page.
    EXPECT_TRUE(ReadFileBytes(path) == before);
    // The journal has to go once it is used, or a later open could put old pages over newer
    // commits.
    EXPECT_FALSE(fs::exists(PageJournal::PathFor(path)));
    EXPECT_EQ(Query(db, "select userid from ccuser", {}).values.size(), 4u);
}

// The run's backup copies the file as its last commit left it, not half a commit.
TEST_F(JetSessionTest, TheBackupPutsAJournalBackBeforeItCopies) {
    const std::string path = copyOf("complaints/complaints-target-jet4.mdb");
    const std::string before = LeaveStoppedCommit(path);
    BackupCopy(path, path + ".001", "");
    EXPECT_TRUE(ReadFileBytes(path + ".001") == before);
    // The file itself is repaired too, not just the copy made from it.
    EXPECT_TRUE(ReadFileBytes(path) == before);
    EXPECT_FALSE(fs::exists(PageJournal::PathFor(path)));
    // The backup has let go of the file when it returns, so the next open is not refused.
    EXPECT_FALSE(fs::exists(AccessLockFile::PathFor(path)));
}

// A backup of an Access target is checked whole before a restore puts it in the file's place.
TEST_F(JetSessionTest, AnAccessBackupIsVerifiedByTheReader) {
    const std::string path = copyOf("complaints/complaints-target-jet4.mdb");
    const std::string whole = ReadFileBytes(path);
    // A whole file passes without a word; a failed verification throws, which would end the test
    // here.
    db::DBEngine().VerifyFile(path, ";PWD=");
    std::string keyed = whole;
    StoreJetPassword(keyed, "Sesam-42");
    std::string damaged = whole;
    // Bytes 8292 to 8691, all within page 2. The file's length does not change, so unlike the cut
    // file this one can be told only by its content.
    damaged.replace(2 * 4096 + 100, 400, std::string(400, '\xEE'));  // the catalog's definition
    struct Case {
        const char* name;
        std::string bytes;
        const char* password;
        const char* saying;
    };
    // The file of the third case is whole and fails only for its password, so its message must not
    // speak of damage but of the password.
    for (const Case& c :
         std::vector<Case>{{"cut short", whole.substr(0, whole.size() / 2), "", "is damaged"},
                           {"a definition overwritten", damaged, "", "is damaged"},
                           {"another password", keyed, "sesam-42", "wrong database password"}}) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, c.bytes);
        const std::string error =
            ErrorOf([&] { db::DBEngine().VerifyFile(path, std::string(";PWD=") + c.password); });
        EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.saying), std::string::npos) << error;
        // Searched without the first letter, so that both the stored "Sesam-42" and the "sesam-42"
        // that was tried would be found.
        EXPECT_EQ(error.find("esam"), std::string::npos);
    }
    // The same bytes that were refused above pass with the right password.
    WriteFileBytes(path, keyed);
    db::DBEngine().VerifyFile(path, ";PWD=Sesam-42");
}

// Rows of an Access-made table without indexes, added and written over through the layer, in
// transactions and outside them, as the run saves.
TEST_F(JetSessionTest, SavesReachTheFileAtTheirCommitAndNotAtARollback) {
    const std::string path = copyOf("access-made/V2003/delTestV2003.mdb");
    const std::string sql = "select * from [Table]";
    db::Database db = OpenInPlace(path);
    // Each call opens a recordset of its own and drops it at the end, so a row shows up in later
    // queries only if Update stored it.
    auto add = [&](const std::string& a, const std::string& b) {
        db::Recordset rs = db.OpenRecordset(sql);
        rs.AddNew();
        rs.Fields("a").SetValue(db::Value(a));
        rs.Fields("b").SetValue(db::Value(b));
        rs.Update();
    };
    // Outside a transaction a save is committed at once.
    add("added", "Ünïcödé");
    // The state that the rollback below must bring back, byte for byte.
    const std::string afterFirst = ReadFileBytes(path);
    // The database is still open here, so the save must have reached the file without waiting for
    // a close.
    EXPECT_FALSE(afterFirst == ReadFileBytes(JetDataFile("access-made/V2003/delTestV2003.mdb")));

    db.BeginTrans();
    add("rolled", "back");
    {
        // Written over with a longer text.
        db::Recordset rs = db.OpenRecordset(sql);
        rs.MoveFirst();
        rs.Edit();
        rs.Fields("b").SetValue(db::Value(std::string(50, 'w')));
        rs.Update();
    }
    // The table starts with 2 rows; "added" and "rolled" make 4, and the edit adds none.
    EXPECT_EQ(Query(db, sql, {}).values.size(), 4u) << "the transaction reads its own saves";
    EXPECT_TRUE(ReadFileBytes(path) == afterFirst) << "nothing reaches the file before the commit";
    db.Rollback();
    EXPECT_TRUE(ReadFileBytes(path) == afterFirst);
    // Without "rolled" 3 rows are left, and the same open database must see that, not just the
    // file.
    EXPECT_EQ(Query(db, sql, {}).values.size(), 3u);

    db.BeginTrans();
    add("kept", "one");
    // A save the writer refuses leaves the saves before it in the transaction.
    const std::string refused = ErrorOf([&] { add(std::string(51, 'x'), "two"); });
    EXPECT_NE(refused.find("column 'a' of table 'Table' holds at most 50 characters"),
              std::string::npos)
        << refused;
    {
        // The condition picks a single row to edit. With no row found Edit would have nothing to
        // work on, hence the ASSERT.
        db::Recordset rs = db.OpenRecordset("select * from [Table] where a = 'z'");
        ASSERT_EQ(rs.RecordCount(), 1);
        rs.Edit();
        rs.Fields("b").SetValue(db::Value("written over"));
        rs.Update();
    }
    db.CommitTrans();
    db.Close();
    // A finished commit leaves no journal, or the next open would undo it.
    EXPECT_FALSE(fs::exists(PageJournal::PathFor(path)));

    // The column names come first, then the rows in the order of the file. The edited "z" keeps
    // its place and has the text of the second transaction, not the row of w's that was rolled
    // back; neither "rolled" nor the refused row appears.
    const std::vector<std::vector<std::string>> want = {
        {"a", "b"}, {"z", "written over"}, {"v", "u"}, {"added", "Ünïcödé"}, {"kept", "one"}};
    EXPECT_EQ(MdbExport(path, "Table"), want);
    const check::CheckReport report = check::CheckJetFile(path, true);
    for (const auto& fault : report.faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace kelvane::test
