// Whole runs of the import with the source, the target or both on a PostgreSQL server: the
// audit log compared line for line and the target's rows read back from the server itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>

#include "ServerRun.h"

namespace kelvane::test {
namespace {

const Message kQuestion1{kFirstQuestion, MessageButtons::YesNo, MessageIcon::None};
const Message kQuestion2{kSecondQuestion, MessageButtons::YesNo, MessageIcon::None};

struct Direction {
    const char* name;
    Place source;
    Place target;
    bool oneDatabase;  // both ends one server database
};
void PrintTo(const Direction& c, std::ostream* os) { *os << c.name; }

class ServerDirection : public ServerImportTest, public ::testing::WithParamInterface<Direction> {};

// Every master table's records of ACME are copied into ACME-NEW, stamped and logged, and
// nothing else in the target changes.
TEST_P(ServerDirection, CopiesEveryTableAndLogsEachRecord) {
    const Direction& c = GetParam();
    ImportFixture f;
    const RunEnds ends =
        makeEnds(f, StandardSourceSql(), StandardTargetSql(), c.source, c.target, c.oneDatabase);
    openEnds(f, ends);
    for (const auto& t : MasterTables()) f.controls.tick(t.box);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    ExpectedLog expected;
    expected.start();
    for (const auto& t : MasterTables()) expected.copied(t.name, {"K1", "K2"});
    EXPECT_EQ(f.log(), expected.at(kLaterStamp).line("Import Completed").bytes());
    EXPECT_EQ(f.controls.messages,
              (std::vector<Message>{kQuestion1, kQuestion2, Critical("Import Completed")}));
    for (const auto& t : MasterTables()) {
        SCOPED_TRACE(t.name);
        // What the target held before the run, then the copies in the source's order.
        TextRows rows;
        if (c.oneDatabase) {
            rows = {{"ACME", " ", "01011999", "olduser", "K1", "from source"},
                    {"ACME", " ", "01011999", "olduser", "K2", "from source"},
                    {"OTHER", " ", "01011999", "olduser", "K9", "from source"}};
        } else {
            rows = {{"OTHER", " ", "01011999", "olduser", "K1", "target's own"}};
        }
        rows.push_back({"ACME-NEW", " ", kToday, "IMPUSER", "K1", "from source"});
        rows.push_back({"ACME-NEW", " ", kToday, "IMPUSER", "K2", "from source"});
        EXPECT_EQ(targetRows(f, ends, t.name), rows);
    }
    TextRows accounts = {
        {"ACME-NEW", " ", kToday, kToday, "IMPUSER", "Acme Ltd", "1 High St", "0123", "40"},
        {"OTHER", " ", "05052005", "02022002", "someone", "Other plc", "1 High St", "0123", "40"}};
    if (c.oneDatabase)
        accounts.insert(accounts.begin(), {"ACME", " ", "01012001", "02022002", "someone",
                                           "Acme Ltd", "1 High St", "0123", "40"});
    EXPECT_EQ(targetAccounts(f, ends), accounts);
}

// The rows of `account` in cProduct, read through the database layer, without the stamps.
std::vector<std::vector<db::Value>> ProductValues(const ServerImportTest& t,
                                                  const std::string& name,
                                                  const std::string& account) {
    KelvaneState state;
    state.engine.emplace();
    db::Database database = t.open(state, name);
    db::Recordset rs = database.OpenRecordset(
        "select ProdCode, ProdGrp, Descr, Price from cProduct where Account = ? order by ProdCode",
        {db::Value(account)});
    std::vector<std::vector<db::Value>> rows;
    for (; !rs.Eof(); rs.MoveNext()) {
        std::vector<db::Value> row;
        for (int f = 0; f < rs.Fields().Count(); ++f) row.push_back(rs.Fields(f).GetValue());
        rows.push_back(std::move(row));
    }
    return rows;
}

// Texts of every kind (quotes, line breaks, letters beyond ASCII, the empty text, none) and
// numbers arrive as they left, byte for byte and bit for bit.
TEST_P(ServerDirection, CarriesEveryValueAsItWas) {
    const Direction& c = GetParam();
    ImportFixture f;
    std::string rows = AccountRowSql("ACME", " ");
    const char* const values[][3] = {
        {"P1", "'O''Brien \"quoted\"'", "19.5"},
        {"P2", "'élan ÉLAN straße 日本'", "0.1"},
        {"P3", "'tab' || char(9) || 'line' || char(10) || 'end' || char(13, 10)", "-3"},
        {"P4", "'50% \\ _ ; -- /*'", "1e300"},
        {"P5", "''", "NULL"},
        {"P6", "NULL", "123456789012"},
        {"P7", "'  padded  '", "2.5e-10"},
    };
    for (const auto& v : values) {
        rows += "INSERT INTO cProduct VALUES ('ACME', ' ', '01011999', 'olduser', '" +
                std::string(v[0]) + "', 'G', " + v[1] + ", " + v[2] + ");\n";
    }
    const RunEnds ends = makeEnds(f, rows, "", c.source, c.target, c.oneDatabase);
    const auto sent = ProductValues(*this, ends.source, "ACME");
    ASSERT_EQ(sent.size(), 7u);
    openEnds(f, ends);
    f.controls.tick(Control::chkProducts);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    f.state.dbSource->Close();
    f.state.dbTarget->Close();
    EXPECT_EQ(ProductValues(*this, ends.target, "ACME-NEW"), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ServerDirection,
    ::testing::Values(Direction{"FileToServer", Place::File, Place::Server, false},
                      Direction{"ServerToFile", Place::Server, Place::File, false},
                      Direction{"ServerToServer", Place::Server, Place::Server, false},
                      Direction{"WithinOneServerDatabase", Place::Server, Place::Server, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct UpdateCase {
    const char* name;
    Place source;
    long batchRecords;
    std::string targetSql = "";  // on the server copy of the target
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

// The target's manufacturers keyed by account and code instead of the hidden key (as a table
// moved from a database that keyed it so); the hidden column still numbers the rows.
const std::string kKeyedByCode =
    "ALTER TABLE \"cManufac\" DROP CONSTRAINT \"cManufac_pkey\", "
    "ADD PRIMARY KEY (\"Account\", \"ManuCode\")";

class ServerUpdateMode : public ServerImportTest,
                         public ::testing::WithParamInterface<UpdateCase> {};

// Check For Updates on a server target: a record whose key the target account holds writes
// over that row, one whose key it lacks is added, and a later record of a key added by this
// run (in the batch still being sent, or in one committed before) writes over the added row.
// Keys match without regard to letter case.
TEST_P(ServerUpdateMode, WritesOverExistingKeysAndKeysAddedByTheRun) {
    const UpdateCase& c = GetParam();
    ImportFixture f;
    const RunEnds ends = makeEnds(f,
                                  ManufacturersSql("ACME", {{"K1", "new K1"},
                                                            {"K2", "first K2"},
                                                            {"k2", "second k2"},
                                                            {"K3", "new K3"},
                                                            {"K4", "new K4"}}),
                                  AccountRowSql("ACME-NEW", " ") +
                                      MasterRowsSql("cManufac", "ACME-NEW", {"K1"}, "old K1") +
                                      MasterRowsSql("cManufac", "OTHER", {"K2"}, "other's") +
                                      MasterRowsSql("cManufac", "ACME-NEW", {"k3"}, "old k3"),
                                  c.source, Place::Server);
    if (!c.targetSql.empty()) SqlIn(ends.target, c.targetSql);
    openEnds(f, ends);
    f.state.saveBatchRecords = c.batchRecords;
    f.state.saveBatchTime = std::chrono::hours(1);
    f.controls.tick(Control::chkManu);
    f.controls.tick(Control::chkTargetUpdate);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    EXPECT_EQ(f.log(), ExpectedLog()
                           .start()
                           .copied("cManufac", {"K1", "K2", "k2", "K3", "K4"})
                           .at(kLaterStamp)
                           .line("Import Completed")
                           .bytes());
    EXPECT_EQ(targetRows(f, ends, "cManufac"),
              (TextRows{{"ACME-NEW", " ", kToday, "IMPUSER", "K1", "new K1"},
                        {"OTHER", " ", "01011999", "olduser", "K2", "other's"},
                        {"ACME-NEW", " ", kToday, "IMPUSER", "K3", "new K3"},
                        {"ACME-NEW", " ", kToday, "IMPUSER", "k2", "second k2"},
                        {"ACME-NEW", " ", kToday, "IMPUSER", "K4", "new K4"}}));
    std::vector<bool> wroteOver;
    for (const auto& p : f.controls.progress) wroteOver.push_back(p.wroteOver);
    EXPECT_EQ(wroteOver, (std::vector<bool>{true, false, true, true, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Batches, ServerUpdateMode,
    ::testing::Values(UpdateCase{"FileSourceOneBatch", Place::File, 1000},
                      UpdateCase{"FileSourceBatchesOfTwo", Place::File, 2},
                      UpdateCase{"FileSourceEachRecordOnItsOwn", Place::File, 1},
                      UpdateCase{"ServerSourceOneBatch", Place::Server, 1000},
                      UpdateCase{"ServerSourceBatchesOfTwo", Place::Server, 2},
                      UpdateCase{"KeyedByCodeOneBatch", Place::File, 1000, kKeyedByCode},
                      UpdateCase{"KeyedByCodeBatchesOfTwo", Place::Server, 2, kKeyedByCode}),
    [](const auto& info) { return std::string(info.param.name); });

// Of several target rows of one key, update mode writes over the first in the order the rows
// were added, as on files, also when the server has moved that row (an earlier change
// stores a row's new version after the others).
TEST_F(ServerImportTest, UpdateModeWritesOverTheFirstRowAddedOfAKey) {
    ImportFixture f;
    const RunEnds ends = makeEnds(f, ManufacturersSql("ACME", {{"K1", "new K1"}}),
                                  AccountRowSql("ACME-NEW", " ") +
                                      MasterRowsSql("cManufac", "ACME-NEW", {"K1"}, "first") +
                                      MasterRowsSql("cManufac", "ACME-NEW", {"K1"}, "second"),
                                  Place::File, Place::Server);
    SqlIn(ends.target,
          "UPDATE \"cManufac\" SET \"Country\" = 'moved' WHERE \"ManuName\" = 'first'");
    openEnds(f, ends);
    f.controls.tick(Control::chkManu);
    f.controls.tick(Control::chkTargetUpdate);

    EXPECT_EQ(f.run(), RunOutcome::Completed);

    EXPECT_EQ(targetRows(f, ends, "cManufac"),
              (TextRows{{"ACME-NEW", " ", kToday, "IMPUSER", "K1", "new K1"},
                        {"ACME-NEW", " ", "01011999", "olduser", "K1", "second"}}));
}

struct BinaryTextCase {
    const char* name;
    const char* blob;     // the SQL literal of the source record's ManuName
    bool update;          // Check For Updates, the target holding the record's key already
    const char* carried;  // the text the target gets; nullptr: the record fails
    const char* reason;   // of the failure
};
void PrintTo(const BinaryTextCase& c, std::ostream* os) { *os << c.name; }

class ServerBinaryText : public ServerImportTest,
                         public ::testing::WithParamInterface<BinaryTextCase> {};

// A binary value in a text column of the source (a file keeps whatever it is given) reaches a
// server's text column as the text its bytes are, or, when they are no text, fails its record
// with the reason; never as the escaped form of the bytes.
TEST_P(ServerBinaryText, IsCarriedAsTheTextItHoldsOrFailsItsRecord) {
    const BinaryTextCase& c = GetParam();
    ImportFixture f;
    const RunEnds ends =
        makeEnds(f,
                 ManufacturersSql("ACME", {{"K1", "plain"}, {"K2", "binary"}, {"K3", "after"}}) +
                     "UPDATE cManufac SET ManuName = " + c.blob + " WHERE ManuCode = 'K2';",
                 c.update ? AccountRowSql("ACME-NEW", " ") +
                                MasterRowsSql("cManufac", "ACME-NEW", {"K2"}, "old K2")
                          : "",
                 Place::File, Place::Server);
    openEnds(f, ends);
    f.state.saveBatchRecords = 1000;
    f.state.saveBatchTime = std::chrono::hours(1);
    f.controls.tick(Control::chkManu);
    if (c.update) f.controls.tick(Control::chkTargetUpdate);

    const RunOutcome outcome = f.run();
    // The names of the target account's rows by key; the row written over keeps its place.
    std::map<std::string, std::string> names;
    for (const auto& row : targetRows(f, ends, "cManufac")) {
        if (row[0] == "ACME-NEW") names[row[4]] = row[5];
    }
    if (c.carried) {
        EXPECT_EQ(outcome, RunOutcome::Completed);
        EXPECT_EQ(names, (std::map<std::string, std::string>{
                             {"K1", "plain"}, {"K2", c.carried}, {"K3", "after"}}));
        EXPECT_EQ(serverRows(ends.target,
                             "SELECT pg_typeof(\"ManuName\")::text FROM "
                             "\"cManufac\" WHERE \"ManuCode\" = 'K2'"),
                  (TextRows{{"text"}}));
    } else {
        EXPECT_EQ(outcome, RunOutcome::CancelledByFailure);
        EXPECT_NE(f.log().find("Error Occured: " + std::string(c.reason)), std::string::npos)
            << f.log();
        // The records before it are in the target as the log reports them; it and those
        // after it are not.
        const auto logged = TransferedKeys(f.log(), "cManufac");
        EXPECT_EQ(std::count(logged.begin(), logged.end(), "K2"), 0);
        EXPECT_EQ(std::count(logged.begin(), logged.end(), "K3"), 0);
        std::map<std::string, std::string> expected;
        for (const auto& key : logged) expected[key] = "plain";
        if (c.update) expected["K2"] = "old K2";
        EXPECT_EQ(names, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ServerBinaryText,
    ::testing::Values(
        BinaryTextCase{"TextBytes", "x'44756e6e20c3a9'", false, "Dunn \xc3\xa9", ""},
        BinaryTextCase{"TextBytesWrittenOver", "x'44756e6e'", true, "Dunn", ""},
        BinaryTextCase{"ZeroByte", "x'44750000'", false, nullptr,
                       "The value for the text column 'ManuName' is binary data that is not "
                       "text (a zero byte at byte 3 of 4), which a text column on the server "
                       "cannot hold"},
        BinaryTextCase{"NotUtf8WrittenOver", "x'44ff'", true, nullptr,
                       "The value for the text column 'ManuName' is binary data that is not "
                       "text (a byte that is not UTF-8 at byte 2 of 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::test
