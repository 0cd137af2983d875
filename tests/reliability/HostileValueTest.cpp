// Account texts, user names and key values that would break a query built by pasting them in,
// nulls where values are expected, and binary and long values: every one must arrive in the
// target byte for byte, and match nothing but itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ReliabilityFixture.h"

namespace kelvane::test {
namespace {

using Rows = std::vector<std::vector<db::Value>>;

std::string Hex(const db::Blob& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct HostileText {
    const char* name;
    std::string text;
    // An account whose records must not come over: what a pasted-in or trimmed text would
    // also match.
    std::string decoy = "DECOY";
};

const HostileText kHostileTexts[] = {
    {"single quotes", "O'Brien's"},
    {"double quotes", "say \"hello\""},
    {"brackets", "[ACME]] x[y]"},
    {"semicolons", "A;B;"},
    {"always-true condition", "x' OR '1'='1", "x"},
    {"statement after a quote", "'; DROP TABLE ccaccnts; --"},
    {"leading and trailing spaces", "  ACME  ", "ACME"},
    {"non-ASCII letters", "Müller Ærø Łódź 東京"},
    {"255 characters", std::string(255, 'W'), std::string(254, 'W')},
    {"255 non-ASCII characters", Repeat("é", 255)},
    {"wildcards and a backslash", "100%_*?\\", "100"},
};

TEST(HostileValues, ArriveByteForByteAndMatchNothingElse) {
    for (const auto& c : kHostileTexts) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.file("source.mdb");
        const std::string target = dir.file("target.mdb");
        const std::string& t = c.text;
        const std::string second = t + "#2";
        MakeComplaintDb(source, AccountSql(t) + AccountSql(c.decoy, "Decoy Ltd") +
                                    ManufacturerSql(t, t, "first") + ManufacturerSql(c.decoy, t) +
                                    ManufacturerSql(t, second, "first") +
                                    ManufacturerSql(c.decoy, "D1"));
        // The target holds the decoy account with a record of the same key.
        MakeComplaintDb(
            target, AccountSql(c.decoy, "Decoy Ltd") + ManufacturerSql(c.decoy, t, "decoy's own"));
        const std::string manufacturers =
            "SELECT Account, LUseDate, LastUser, ManuCode, ManuName FROM cManufac ORDER BY rowid";
        const Rows decoyRow = {{c.decoy, "01011999", "olduser", t, "decoy's own"}};

        {
            Session s(dir.path() / "config");
            ASSERT_TRUE(s.choose(source, target)) << s.lastMessage();
            s.accounts(t, t, t);
            EXPECT_EQ(s.run({Control::chkManu}), RunOutcome::Completed);
        }
        Rows expected = decoyRow;
        expected.push_back({t, kToday, t, t, "first"});
        expected.push_back({t, kToday, t, second, "first"});
        EXPECT_EQ(QueryRows(target, manufacturers), expected);
        EXPECT_EQ(QueryRows(target,
                            "SELECT Account, opstatus, CretDate, LastUser, AccName "
                            "FROM ccaccnts ORDER BY rowid"),
                  (Rows{{c.decoy, " ", "01012001", "someone", "Decoy Ltd"},
                        {t, " ", kToday, t, "Acme Ltd"}}));
        EXPECT_EQ(AuditTexts(dir.file("Import.Aud")), CopiedLog("cManufac", {t, second}));

        // Again with "Check For Updates": the key is looked up within the account, so the
        // record of that key is written over and the decoy's record of the same key is not.
        ExecSql(source, "UPDATE cManufac SET ManuName = 'second' WHERE ManuName = 'first'");
        {
            Session s(dir.path() / "config");
            ASSERT_TRUE(s.choose(source, target));
            s.accounts(t, t, t);
            EXPECT_EQ(s.run({Control::chkManu}, true), RunOutcome::Completed);
        }
        expected = decoyRow;
        expected.push_back({t, kToday, t, t, "second"});
        expected.push_back({t, kToday, t, second, "second"});
        EXPECT_EQ(QueryRows(target, manufacturers), expected);
        EXPECT_EQ(QueryRows(target, "SELECT count(*) FROM ccaccnts"), (Rows{{2}}));
        EXPECT_EQ(IntegrityCheck(target), "ok");
    }
}

// Control characters in the data reach the target byte for byte, and the audit log only as
// visible escapes, so that a key cannot forge a line ("Import Completed") or send the terminal
// a command.
TEST(HostileValues, ControlCharactersAreKeptInTheDataAndShownVisiblyInTheLog) {
    TempDir dir;
    const std::string source = dir.file("source.mdb");
    const std::string target = dir.file("target.mdb");
    const std::string account = "ACME\x1b[2J";
    const std::string forging = "K1" + kStamp + "\r\n\r\nImport Completed";
    const std::string bell = std::string("K2\a\x7f\t") + "\xc2\x9b" + "1m";
    MakeComplaintDb(source, AccountSql(account) + ManufacturerSql(account, forging) +
                                ManufacturerSql(account, bell));
    MakeComplaintDb(target);
    {
        Session s(dir.path() / "config");
        ASSERT_TRUE(s.choose(source, target)) << s.lastMessage();
        s.accounts(account, account, "ann\nbob");
        EXPECT_EQ(s.run({Control::chkManu}), RunOutcome::Completed);
    }
    EXPECT_EQ(QueryRows(target, "SELECT Account, LastUser, ManuCode FROM cManufac ORDER BY rowid"),
              (Rows{{account, "ann\nbob", forging}, {account, "ann\nbob", bell}}));
    EXPECT_EQ(AuditTexts(dir.file("Import.Aud")),
              CopiedLog("cManufac", {"K1" + kStamp + "\\r\\n\\r\\nImport Completed",
                                     "K2\\x07\\x7f\\t\\u009b1m"}));
}

// A hostile name of the key column: the look-up of update mode names the column bracketed.
TEST(HostileValues, KeyColumnOfAnyNameIsLookedUpByItsName) {
    for (const std::string column : {"Manu Code", "Manu]Code", "Manu\"Code", "Manu'Code"}) {
        SCOPED_TRACE(column);
        TempDir dir;
        const std::string source = dir.file("source.mdb");
        const std::string target = dir.file("target.mdb");
        std::string quoted = "\"";
        for (char ch : column) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        quoted += "\"";
        const std::string table =
            "DROP TABLE cManufac; CREATE TABLE cManufac (Account TEXT, "
            "opstatus TEXT, LUseDate TEXT, LastUser TEXT, " +
            quoted + " TEXT, ManuName TEXT, Country TEXT);";
        MakeComplaintDb(source, table + AccountSql("ACME") + ManufacturerSql("ACME", "K1", "new"));
        MakeComplaintDb(target, table + AccountSql("ACME") + ManufacturerSql("ACME", "K1", "old") +
                                    ManufacturerSql("ACME", "K2", "untouched"));
        {
            Session s(dir.path() / "config");
            ASSERT_TRUE(s.choose(source, target));
            s.accounts("ACME", "ACME", "IMPUSER");
            EXPECT_EQ(s.run({Control::chkManu}, true), RunOutcome::Completed) << s.lastMessage();
        }
        EXPECT_EQ(QueryRows(target, "SELECT " + quoted + ", ManuName FROM cManufac ORDER BY rowid"),
                  (Rows{{"K1", "new"}, {"K2", "untouched"}}));
    }
}

TEST(OddValues, NullsArriveAsNullsAndARecordWithoutAccountBelongsToNone) {
    TempDir dir;
    const std::string source = dir.file("source.mdb");
    const std::string target = dir.file("target.mdb");
    // Every column but the account and the key empty, in the record and in the account's row.
    MakeComplaintDb(source,
                    "INSERT INTO ccaccnts (Account, opstatus) VALUES ('ACME', ' ');"
                    "INSERT INTO cManufac (Account, ManuCode) VALUES ('ACME', 'K1');"
                    "INSERT INTO cManufac (ManuCode, ManuName) VALUES ('K2', 'no account');");
    MakeComplaintDb(target);
    {
        Session s(dir.path() / "config");
        ASSERT_TRUE(s.choose(source, target));
        s.accounts("ACME", "NEW", "IMPUSER");
        EXPECT_EQ(s.run({Control::chkManu}), RunOutcome::Completed);
    }
    EXPECT_EQ(QueryRows(target, "SELECT * FROM cManufac"),
              (Rows{{"NEW", nullptr, kToday, "IMPUSER", "K1", nullptr, nullptr}}));
    EXPECT_EQ(QueryRows(target, "SELECT * FROM ccaccnts"),
              (Rows{{"NEW", " ", kToday, kToday, "IMPUSER", nullptr, nullptr, nullptr, nullptr}}));
}

TEST(OddValues, RecordWithoutKeyFailsTheTableAndKeepsTheRecordsBeforeIt) {
    TempDir dir;
    const std::string source = dir.file("source.mdb");
    const std::string target = dir.file("target.mdb");
    MakeComplaintDb(source, AccountSql("ACME") + ManufacturerSql("ACME", "K1") +
                                ManufacturerSql("ACME", "K2") +
                                "INSERT INTO cManufac (Account, ManuName) VALUES ('ACME', 'x');" +
                                ManufacturerSql("ACME", "K3"));
    MakeComplaintDb(target);
    Session s(dir.path() / "config");
    ASSERT_TRUE(s.choose(source, target));
    s.accounts("ACME", "NEW", "IMPUSER");

    EXPECT_EQ(s.run({Control::chkManu}), RunOutcome::CancelledByFailure);

    s.close();
    EXPECT_EQ(s.lastMessage(), "Error during MasterFileRecord cManufac. Import Cancelled");
    EXPECT_EQ(
        AuditTexts(dir.file("Import.Aud")),
        (std::vector<std::string>{
            "Audit File Opened", "NewAccount Function entered", "Account Updated",
            "NewAccount Function Exit", "MasterFileRecord Function entered for Table cManufac",
            "cManufac: K1 Transfered", "cManufac: K2 Transfered",
            "Error Occured: Invalid use of Null", "MasterFileRecord Function Complete and Exit",
            "Error during MasterFileRecord cManufac"}));
    EXPECT_EQ(QueryRows(target, "SELECT ManuCode FROM cManufac ORDER BY rowid"),
              (Rows{{"K1"}, {"K2"}}));
    EXPECT_EQ(IntegrityCheck(target), "ok");
}

TEST(OddValues, BinaryLongAndNumericValuesArriveByteForByte) {
    TempDir dir;
    const std::string source = dir.file("source.mdb");
    const std::string target = dir.file("target.mdb");
    const std::string extra =
        "ALTER TABLE cManufac ADD COLUMN Logo BLOB;"
        "ALTER TABLE cManufac ADD COLUMN Rating INTEGER;"
        "ALTER TABLE cManufac ADD COLUMN Weight REAL;";
    MakeComplaintDb(source, extra + AccountSql("ACME"));
    MakeComplaintDb(target, extra);

    // Every byte value (NUL included) in a blob, a text holding a NUL, a megabyte of text
    // with letters of two, three and four bytes, an empty text and an empty blob, and
    // numbers at the edges of their kinds.
    db::Blob everyByte;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<std::uint8_t>(b));
    const std::string megabyte = Repeat("ä€𝄞 plain ", 1024 * 1024 / 16);
    struct Record {
        std::string key;
        std::string sql;                // ManuName, Country, Logo, Rating, Weight as SQL
        std::vector<db::Value> values;  // and as values
    };
    const std::vector<Record> records = {
        {"BIN",
         "CAST(X'6265666f726500616674657200' AS TEXT), '', X'" + Hex(everyByte) +
             "', 9223372036854775807, -1.5",
         {std::string("before\0after\0", 13), "", everyByte, INT64_MAX, -1.5}},
        {"LONG",
         SqlLiteral(megabyte) + ", X'', NULL, -9223372036854775807 - 1, 1e308",
         {megabyte, db::Blob{}, nullptr, INT64_MIN, 1e308}},
        {"SMALL",
         "'x', 'y', X'00', 0, 4.9406564584124654e-324",
         {"x", "y", db::Blob{0}, 0, 4.9406564584124654e-324}},
    };
    std::string sql;
    for (const auto& r : records) {
        sql +=
            "INSERT INTO cManufac (Account, ManuCode, ManuName, Country, Logo, Rating, "
            "Weight) VALUES ('ACME', '" +
            r.key + "', " + r.sql + ");";
    }
    ExecSql(source, sql);
    const std::string columns =
        "SELECT ManuCode, ManuName, Country, Logo, Rating, Weight, typeof(Country) FROM cManufac "
        "ORDER BY rowid";
    const Rows sent = QueryRows(source, columns);
    ASSERT_EQ(sent.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<db::Value> values(sent[i].begin() + 1, sent[i].begin() + 6);
        ASSERT_EQ(values, records[i].values) << records[i].key;
    }

    {
        Session s(dir.path() / "config");
        ASSERT_TRUE(s.choose(source, target));
        s.accounts("ACME", "NEW", "IMPUSER");
        EXPECT_EQ(s.run({Control::chkManu}), RunOutcome::Completed);
    }
    EXPECT_EQ(QueryRows(target, columns), sent);
}

}  // namespace
}  // namespace kelvane::test
