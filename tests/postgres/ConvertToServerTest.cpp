// kelvane-convert FILE SERVER-DATABASE, run as the program it is, on the real Access files of
// the test data and on Kelvane files, read back from the server straight through libpq.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JetFiles.h"
#include "PgFixture.h"
#include "cli/RunProcess.h"
#include "db/DBEngine.h"
#include "db/postgres/PgTableDefs.h"
#include "jet/JetDatabase.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Runs the converter as a separate process against the fixture's database. A test judges it from
// outside: by its exit status, its error output, and what queries then find on the server.
class ConvertToServerTest : public PgTest {
protected:
    // kelvane-convert SOURCE <the test's database> with that password setting (nullopt: the
    // test server's password).
    ProcessResult convert(const std::string& source,
                          std::optional<std::string> password = std::nullopt) const {
        ProcessOptions options;
        options.env["XDG_CONFIG_HOME"] = dir.file("config");
        // Only nullopt falls back on the test server's password. An empty string counts as a value
        // and is handed on as it is.
        options.env["KELVANE_DB_PASSWORD"] = password.value_or(this->password());
        // libpq turns to PGPASSWORD when it is given no password, so one inherited from the test's
        // own environment could let a conversion in that ought to be refused.
        options.env["PGPASSWORD"] = std::nullopt;
        return RunProcess(KELVANE_CONVERT_EXE, {source, name()}, options);
    }

    // The tables of the test's database, in creation order.
    std::vector<std::string> tables() const {
        // The server hands out oids from a rising counter, so sorting by oid gives the order of
        // creation. The relkind 'r' keeps ordinary tables and leaves out indexes, sequences and
        // views.
        std::vector<std::string> out;
        for (const auto& row :
             Rows("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                  "WHERE n.nspname = current_schema() AND c.relkind = 'r' ORDER BY c.oid"))
            out.push_back(row[0]);
        return out;
    }

    // Makes a name into a quoted SQL identifier, with each quote inside it doubled: a"b becomes
    // "a""b". Without the quotes the server would fold capitals to lower case and stop at the
    // space in Order Details.
    std::string quoted(const std::string& name) const {
        std::string out = "\"";
        for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    }

    TempDir dir;
};

// A value as the server prints it, made into the text mdb-export prints for it.
std::string asExported(const std::string& value, int jetType) {
    // Rows gives a null as the text NULL. It is dealt with before the switch because the
    // conversions below expect a real value: the binary case would cut NULL down to "LL".
    if (value == "NULL") return kNullMark;
    char buf[64];
    switch (jetType) {
        case jet::JetType::Boolean:
            return value == "t" ? "1" : "0";
        case jet::JetType::Single:
            // The value is narrowed to float before printing, so that the digits are those of the
            // stored single: 0.15 becomes 0.15000001. Printed as a double it would stay 0.15 and
            // not match.
            std::snprintf(buf, sizeof buf, "%.8g",
                          static_cast<float>(std::strtod(value.c_str(), nullptr)));
            return buf;
        case jet::JetType::Double:
            std::snprintf(buf, sizeof buf, "%.16g", std::strtod(value.c_str(), nullptr));
            return buf;
        case jet::JetType::Binary:
        case jet::JetType::Ole: {
            // The server prints bytes as \x00ff0a and the export as 00FF0A, so the prefix goes and
            // the letters are raised. The cast to unsigned char is needed because toupper is
            // undefined for negative values.
            std::string hex = value.substr(2);  // after "\x"
            for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return hex;
        }
        // Every type not named above has to match as the server prints it.
        default:
            return value;
    }
}

class RealFileToServer : public ConvertToServerTest,
                         public ::testing::WithParamInterface<const char*> {};

// Converts the file, then compares each table on the server with what mdb-export reads from the
// same file. As mdb-export is a separate reader, a mistake in this program's own reading of the
// file shows up as a difference instead of cancelling out.
TEST_P(RealFileToServer, EveryValueMatchesAnIndependentReading) {
    const std::string file = GetParam();
    const std::string source = JetDataFile(file);
    const auto result = convert(source);
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    jet::JetDatabase jet(source);
    // The order counts here too: the tables must have been created in the order in which the file
    // lists them.
    EXPECT_EQ(tables(), jet.tableNames());
    for (const std::string& table : jet.tableNames()) {
        SCOPED_TRACE(table);
        const jet::JetTable def = jet.table(table);
        Table exported = MdbExport(source, table);
        ASSERT_FALSE(exported.empty());
        // The first exported row holds the column names. It is kept for building the query and
        // taken off the rows, or it would be compared as data.
        const std::vector<std::string> header = exported.front();
        exported.erase(exported.begin());
        for (auto& row : exported) {
            for (std::size_t i = 0; i < row.size() && i < header.size(); ++i) {
                // Cells listed in kBeyondMdbExport take the value given there in place of the
                // exported one. The key is file, table, text of the row's first column, and column
                // name. Since row[0] is read again for each column, replacing the first cell would
                // change the key for the cells after it.
                const auto known =
                    kBeyondMdbExport.find(std::vector<std::string>{file, table, row[0], header[i]});
                if (known != kBeyondMdbExport.end()) row[i] = known->second;
            }
        }
        std::string columns;
        // The columns are asked for by name in the order of the export's header, so that cell i
        // means the same column on both sides.
        for (const std::string& c : header) columns += (columns.empty() ? "" : ", ") + quoted(c);
        Table ours = Rows("SELECT " + columns + " FROM " + quoted(table));
        for (auto& row : ours)
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = asExported(row[i], def.columns[i].type);
        // A query without ORDER BY promises no row order, so both sides are sorted whole. Equal
        // rows stay side by side, so a row lost or doubled still makes the tables differ.
        std::sort(exported.begin(), exported.end());
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, exported);
    }
}

INSTANTIATE_TEST_SUITE_P(Convert, RealFileToServer,
                         ::testing::Values("nwind.mdb", "DateTestDatabase.mdb",
                                           "ASampleDatabase.accdb"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the text is cut at the first dot: nwind.mdb gives nwind.
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// Checks the result from two sides: the server's catalogs show which indexes and required columns
// were made, and ReadTableDefs shows that the layer finds the same keys when it opens the
// database.
TEST_F(ConvertToServerTest, KeepsTheKeysIndexesAndRulesOfAnAccessFile) {
    ASSERT_EQ(convert(JetDataFile("nwind.mdb")).exitStatus, 0);
    // Primary keys, required columns, unique indexes and names unique in the schema; every
    // index but the primary keys and the relationship entries.
    EXPECT_EQ(Rows("SELECT indexdef FROM pg_indexes WHERE tablename = 'Order Details' "
                   "ORDER BY indexname"),
              (Table{{"CREATE UNIQUE INDEX \"Order Details_pkey\" ON public.\"Order Details\" "
                      "USING btree (\"OrderID\", \"ProductID\")"},
                     {"CREATE INDEX \"OrderID\" ON public.\"Order Details\" USING btree "
                      "(\"OrderID\")"},
                     {"CREATE INDEX \"ProductID\" ON public.\"Order Details\" USING btree "
                      "(\"ProductID\")"}}));
    // The underscore in a LIKE pattern matches any single character, so this leaves out every
    // index whose name ends in pkey with at least one character before it.
    EXPECT_EQ(Rows("SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND "
                   "indexname NOT LIKE '%_pkey'"),
              (Table{{"24"}}));
    EXPECT_EQ(Rows("SELECT indexdef FROM pg_indexes WHERE indexname = 'CategoryName'"),
              (Table{{"CREATE UNIQUE INDEX \"CategoryName\" ON public.\"Categories\" USING btree "
                      "(\"CategoryName\")"}}));
    EXPECT_EQ(Rows("SELECT column_name, is_nullable FROM information_schema.columns WHERE "
                   "table_name = 'Order Details' ORDER BY ordinal_position"),
              (Table{{"OrderID", "NO"},
                     {"ProductID", "NO"},
                     {"UnitPrice", "NO"},
                     {"Quantity", "NO"},
                     {"Discount", "NO"}}));
    // Texts compare without regard to case; the layer reads the table definitions it wrote.
    EXPECT_EQ(Rows("SELECT count(*) FROM \"Customers\" WHERE \"City\" = 'LONDON'"), (Table{{"6"}}));
    auto session = open();
    const auto defs = db::postgres::ReadTableDefs(*session);
    ASSERT_EQ(defs.size(), 9u);
    const auto orderDetails = std::find_if(defs.begin(), defs.end(),
                                           [](const auto& d) { return d.name == "Order Details"; });
    // ASSERT and not EXPECT, because the next line follows the iterator and must not be reached
    // when the table was not found.
    ASSERT_NE(orderDetails, defs.end());
    EXPECT_EQ(orderDetails->primaryKey, (std::vector<std::string>{"OrderID", "ProductID"}));
    // Umsätze refuses the empty text in its text columns (an Access property); the rows it
    // holds stay.
    EXPECT_FALSE(db::postgres::ZeroLengthAllowed(*session, "Umsätze", "ShipName"));
}

// A Kelvane file, encrypted with the database password (which is also the server's), with
// keys, indexes, a table without a key, and a column that refuses the empty text.
TEST_F(ConvertToServerTest, MovesAKelvaneFileWithItsKeysIndexesAndRules) {
    const std::string file = dir.file("system.db");
    // The rows hold values that are easily changed on the way: an empty text beside nulls, quotes,
    // a backslash, a line break, a zero byte, a leap day and -1 for true. The index Accounts_pkey
    // has the name the server gives by default to the index of that table's primary key, so the
    // two clash.
    ExecSql(file,
            "CREATE TABLE \"Accounts\" (\"Code\" VARCHAR(10) COLLATE NOCASE NOT NULL, "
            "\"Desk\" SMALLINT NOT NULL, \"Holder\" TEXT COLLATE NOCASE NOT NULL, "
            "\"Note\" MEMO COLLATE NOCASE, \"Opened\" DATETIME, \"Balance\" DOUBLE, "
            "\"Active\" BOOLEAN, \"Scan\" BLOB, PRIMARY KEY (\"Code\", \"Desk\"));"
            "CREATE TABLE \"Log\" (\"At\" DATETIME, \"Text\" TEXT);"
            "CREATE TABLE \"Numbers\" (\"Id\" INTEGER PRIMARY KEY, \"Amount\" DOUBLE);"
            "CREATE UNIQUE INDEX \"ByHolder\" ON \"Accounts\" (\"Holder\" DESC, \"Desk\");"
            "CREATE INDEX \"Accounts_pkey\" ON \"Accounts\" (\"Opened\");"
            "INSERT INTO \"Accounts\" VALUES ('A-1', 1, '', 'it''s \"quoted\"\\\nnew line', "
            "'2024-02-29 13:45:00', 0.1, -1, x'00FF0A');"
            "INSERT INTO \"Accounts\" VALUES ('b-2', 2, 'Zoë Ünal', NULL, NULL, -2.5e300, 0, "
            "NULL);"
            "INSERT INTO \"Log\" VALUES ('2025-01-01 00:00:00', 'one'), (NULL, NULL);"
            "INSERT INTO \"Numbers\" VALUES (7, 1.5), (9, NULL);",
            password());
    {
        // The rule through the layer, after a row holding the empty text is in.
        db::Database db = db::DBEngine().OpenDatabase(file, false, false, ";PWD=" + password());
        // The row with the empty Holder is already stored, so the file now holds a value that its
        // own rule refuses for new rows. The block ends here so that db is destroyed before the
        // converter is started on the file.
        db.TableDefs().Item("Accounts").Fields().Item("Holder").SetAllowZeroLength(false);
    }

    const auto result = convert(file);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(tables(), (std::vector<std::string>{"Accounts", "Log", "Numbers"}));
    // Sorted by Desk, which is 1 and 2 in the two rows, so the order is fixed. The empty Holder
    // must arrive as an empty text and not as a null, and the -1 in Active as true.
    EXPECT_EQ(Rows("SELECT \"Code\", \"Desk\", \"Holder\", \"Note\", \"Opened\", \"Balance\", "
                   "\"Active\", \"Scan\" FROM \"Accounts\" ORDER BY \"Desk\""),
              (Table{{"A-1", "1", "", "it's \"quoted\"\\\nnew line", "2024-02-29 13:45:00", "0.1",
                      "t", "\\x00ff0a"},
                     {"b-2", "2", "Zoë Ünal", "NULL", "NULL", "-2.5e+300", "f", "NULL"}}));
    // In an ascending sort the server puts nulls last, so the row of nulls is expected second.
    EXPECT_EQ(Rows("SELECT \"At\", \"Text\" FROM \"Log\" ORDER BY \"At\""),
              (Table{{"2025-01-01 00:00:00", "one"}, {"NULL", "NULL"}}));
    // The star is deliberate in its effect: a table with a key of its own must come out with its
    // two columns and no added one.
    EXPECT_EQ(Rows("SELECT * FROM \"Numbers\" ORDER BY 1"), (Table{{"7", "1.5"}, {"9", "NULL"}}));

    // The layer sees the server's tables as it saw the file's.
    auto session = open();
    const auto defs = db::postgres::ReadTableDefs(*session);
    db::Database db = db::DBEngine().OpenDatabase(file, false, true, ";PWD=" + password());
    // The loop below uses one index for both lists, so they must be equally long, and the name
    // check in it also proves that they are in the same order.
    ASSERT_EQ(defs.size(), 3u);
    for (std::size_t t = 0; t < defs.size(); ++t) {
        db::TableDef& def = db.TableDefs().Item(static_cast<int>(t));
        SCOPED_TRACE(def.Name());
        EXPECT_EQ(defs[t].name, def.Name());
        // Guards the indexing of fields below. It also shows that the key added to Log is not
        // reported as a field, since the count would then differ from the file's.
        ASSERT_EQ(static_cast<int>(defs[t].fields.size()), def.Fields().Count());
        for (int f = 0; f < def.Fields().Count(); ++f) {
            EXPECT_EQ(defs[t].fields[f].name, def.Fields().Item(f).Name());
            EXPECT_EQ(defs[t].fields[f].type, def.Fields().Item(f).Type());
            EXPECT_EQ(defs[t].fields[f].size, def.Fields().Item(f).Size());
        }
    }
    // The positions follow the order of creation: 0 is Accounts, 1 is Log and 2 is Numbers.
    EXPECT_EQ(defs[0].primaryKey, (std::vector<std::string>{"Code", "Desk"}));
    EXPECT_EQ(defs[2].primaryKey, (std::vector<std::string>{"Id"}));
    EXPECT_TRUE(defs[1].primaryKey == std::vector<std::string>{db::postgres::kHiddenKey});
    // The index named like the server's own index of the key is renamed; the order of keys
    // and the uniqueness stay.
    EXPECT_EQ(Rows("SELECT indexdef FROM pg_indexes WHERE tablename = 'Accounts' "
                   "ORDER BY indexname"),
              (Table{{"CREATE INDEX \"Accounts_Accounts_pkey\" ON public.\"Accounts\" USING "
                      "btree (\"Opened\")"},
                     {"CREATE UNIQUE INDEX \"Accounts_pkey\" ON public.\"Accounts\" USING btree "
                      "(\"Code\", \"Desk\")"},
                     {"CREATE UNIQUE INDEX \"ByHolder\" ON public.\"Accounts\" USING btree "
                      "(\"Holder\" DESC, \"Desk\")"}}));
    EXPECT_EQ(Rows("SELECT column_name FROM information_schema.columns WHERE table_name = "
                   "'Accounts' AND is_nullable = 'NO' ORDER BY ordinal_position"),
              (Table{{"Code"}, {"Desk"}, {"Holder"}}));
    // The rule has to bind new rows without touching old ones: the row A-1 was carried over with
    // its empty Holder, while the insert below is refused.
    EXPECT_FALSE(db::postgres::ZeroLengthAllowed(*session, "Accounts", "Holder"));
    EXPECT_TRUE(db::postgres::ZeroLengthAllowed(*session, "Accounts", "Note"));
    // Code c with desk 3 clashes with no primary key, and an empty Holder with desk 3 is new to
    // ByHolder as well, so the empty text is the only thing left to refuse.
    EXPECT_THROW(Sql("INSERT INTO \"Accounts\" (\"Code\", \"Desk\", \"Holder\") VALUES "
                     "('c', 3, '')"),
                 std::runtime_error);
    // Unique without regard to case, as in the file.
    EXPECT_THROW(Sql("INSERT INTO \"Accounts\" (\"Code\", \"Desk\", \"Holder\") VALUES "
                     "('a-1', 1, 'x')"),
                 std::runtime_error);
}

// The source has a single table, so the closing line must also use the singular, "1 table".
TEST_F(ConvertToServerTest, ShowsAProgressLinePerTableOnATerminal) {
    const std::string shown =
        OnTerminal(KELVANE_CONVERT_EXE, {JetDataFile("DateTestDatabase.mdb"), name()}, password());
    EXPECT_NE(shown.find("Table 1 of 1: DateTest, 6 rows"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Wrote 1 table, 6 rows to database '" + database() + "' on server"),
              std::string::npos)
        << shown;
    // The program was given the password to connect with, and nothing it shows on the terminal may
    // repeat it.
    EXPECT_EQ(shown.find(password()), std::string::npos);
}

TEST_F(ConvertToServerTest, RefusesADatabaseThatHoldsTables) {
    Sql("CREATE TABLE keep (a integer); INSERT INTO keep VALUES (1)");
    const auto result = convert(JetDataFile("DateTestDatabase.mdb"));
    // The tests tell outcomes apart by exit status: 0 for a finished conversion, 2 for one that
    // was refused or broke off, and 3 when the password is the trouble.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("already holds 1 table ('keep'); kelvane-convert writes only into "
                              "an empty database"),
              std::string::npos)
        << result.err;
    // The refusal has to come before anything is created: the table that was there keeps its row,
    // and no DateTest has appeared beside it.
    EXPECT_EQ(tables(), (std::vector<std::string>{"keep"}));
    EXPECT_EQ(Rows("SELECT a FROM keep"), (Table{{"1"}}));
}

// A source that cannot be converted. Its sql runs after the statements that make the sound table
// First, and the text in says must turn up in the error output.
struct BadSource {
    const char* name;
    const char* sql;   // the Kelvane file
    const char* says;  // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadSource. It makes a failure show the case's name instead of the raw bytes of the struct.
void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

class BadSourceToServer : public ConvertToServerTest,
                          public ::testing::WithParamInterface<BadSource> {};

TEST_P(BadSourceToServer, LeavesNothingInTheDatabase) {
    const std::string file = dir.file("bad.db");
    ExecSql(file, std::string("CREATE TABLE \"First\" (\"Id\" INTEGER PRIMARY KEY, \"Name\" TEXT);"
                              "INSERT INTO \"First\" VALUES (1, 'one'), (2, 'two');") +
                      GetParam().sql);
    const auto result = convert(file);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was written to"), std::string::npos) << result.err;
    // The search is for the bare letters, so a message worded with "too many" would fail here too,
    // even though it quotes no value.
    EXPECT_EQ(result.err.find("many"), std::string::npos) << "no row value in the message";
    // First has two good rows and comes before the faulty table, so an empty list means that
    // finished work was undone as well.
    EXPECT_TRUE(tables().empty());
}

// The file accepts all three cases, storing 'many' in an INTEGER column and in a VARCHAR(3), so
// the trouble has to be met by the conversion. The long name has 62 characters but 64 bytes in
// UTF-8, as each Ä takes two; a check that counted characters would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Convert, BadSourceToServer,
    ::testing::Values(
        // The first table goes in whole before the second one's value fails.
        BadSource{"ValueTheServerRefuses",
                  "CREATE TABLE \"Second\" (\"Count\" INTEGER);"
                  "INSERT INTO \"Second\" VALUES (1), ('many');",
                  "Table 'Second': "},
        BadSource{"TextLongerThanItsColumn",
                  "CREATE TABLE \"Second\" (\"Code\" VARCHAR(3));"
                  "INSERT INTO \"Second\" VALUES ('abc'), ('many');",
                  "Table 'Second': value too long"},
        // The server would cut it to 63 bytes.
        BadSource{
            "NameTooLongForTheServer",
            "CREATE TABLE \"Second\" (\"Ä column name of sixty-four bytes, with letters of "
            "two: Ä, ok!\" TEXT);",
            "column 'Ä column name of sixty-four bytes, with letters of two: Ä, ok!' of table "
            "'Second' is longer than the 63 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value stored as bytes in a text column. The pointer in carried decides which half of the test
// runs: a text to be found on the server, or nullptr for a refusal.
struct BinaryText {
    const char* name;
    const char* blob;     // SQL literal of the value in the file's text column
    const char* carried;  // the text on the server; nullptr: the conversion is refused
};

void PrintTo(const BinaryText& c, std::ostream* os) { *os << c.name; }

class BinaryTextToServer : public ConvertToServerTest,
                           public ::testing::WithParamInterface<BinaryText> {};

// A binary value in a text column of a Kelvane file goes as the text it holds, as the import
// carries it, or the conversion is refused naming the table and column, leaving nothing.
TEST_P(BinaryTextToServer, IsCarriedAsTheTextItHoldsOrRefused) {
    const BinaryText& c = GetParam();
    const std::string file = dir.file("system.db");
    ExecSql(file, std::string("CREATE TABLE \"Notes\" (\"Id\" INTEGER PRIMARY KEY, "
                              "\"Note\" TEXT COLLATE NOCASE);"
                              "INSERT INTO \"Notes\" VALUES (1, 'plain'), (2, ") +
                      c.blob + ");");
    const auto result = convert(file);
    if (c.carried) {
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        // The type is asked for along with the value, to show that the column is still text and
        // was not turned into a bytes column to fit the value.
        EXPECT_EQ(Rows("SELECT \"Note\", pg_typeof(\"Note\")::text FROM \"Notes\" ORDER BY 1"),
                  (Table{{"plain", "text"}, {c.carried, "text"}}));
    } else {
        EXPECT_EQ(result.exitStatus, 2);
        // The match stops at the opening bracket because the reason after it may differ between
        // the refused cases.
        EXPECT_NE(result.err.find("Table 'Notes': The value for the text column 'Note' is "
                                  "binary data that is not text ("),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("nothing was written to"), std::string::npos) << result.err;
        EXPECT_TRUE(tables().empty());
    }
}

// The bytes c3 ab are the UTF-8 form of ë, so the first value is good text. The other two fail for
// different reasons: the server's text type cannot hold a zero byte, and ff never occurs in UTF-8.
INSTANTIATE_TEST_SUITE_P(Convert, BinaryTextToServer,
                         ::testing::Values(BinaryText{"TextBytes", "x'7a6fc3ab'", "zo\xc3\xab"},
                                           BinaryText{"ZeroByte", "x'7a6f00'", nullptr},
                                           BinaryText{"NotUtf8", "x'7a6fff'", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the converter in this thread while a second one watches the server and ends the converter's
// backend as soon as it is seen filling Big.
TEST_F(ConvertToServerTest, TheServerConnectionCutMidwayLeavesNothing) {
    // Enough rows that the copy is still running when the test cuts its connection.
    const std::string file = dir.file("big.db");
    ExecSql(file,
            "CREATE TABLE \"Small\" (\"Id\" INTEGER PRIMARY KEY);"
            "INSERT INTO \"Small\" VALUES (1);"
            "CREATE TABLE \"Big\" (\"Id\" INTEGER PRIMARY KEY, \"Text\" TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
            "INSERT INTO \"Big\" SELECT i, 'row ' || i FROM n;");
    ProcessOptions options;
    options.env["KELVANE_DB_PASSWORD"] = password();
    options.env["XDG_CONFIG_HOME"] = dir.file("config");
    std::string killed;
    // The thread writes killed and this one reads it only after join, so no lock is needed. The
    // loop is bounded: 3000 tries with a pause of 10 ms give up after 30 seconds or a little more,
    // leaving killed empty.
    std::thread cutter([&] {
        // Once the conversion copies the second table's rows (the first is in whole), its
        // backend is ended.
        for (int tries = 0; tries < 3000 && killed.empty(); ++tries) {
            // Waiting for the insert into Big makes sure that Small is already in. This query
            // cannot pick its own backend, since its text starts with SELECT. The answer is t when
            // the signal was sent.
            const auto r = Rows(
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                "current_database() AND application_name = 'kelvane' AND "
                "starts_with(query, 'INSERT INTO \"Big\"')");
            if (!r.empty()) killed = r[0][0];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto result = RunProcess(KELVANE_CONVERT_EXE, {file, name()}, options);
    // Must come before the first ASSERT: a failed one returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    cutter.join();
    ASSERT_EQ(killed, "t") << "the conversion ended before its connection could be cut";
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("connection"), std::string::npos) << result.err;
    // The server rolls back the open transaction of a backend that is ended, so Small has to be
    // gone too, although it was complete.
    EXPECT_TRUE(tables().empty());
}

struct PasswordCase {
    const char* name;
    std::string setting;
};

class WrongPassword : public ConvertToServerTest,
                      public ::testing::WithParamInterface<PasswordCase> {};

// Covers both a wrong password and an empty one. Either way the message has to speak of the
// password without quoting what was set or what the server expects.
TEST_P(WrongPassword, IsRefusedWithoutShowingIt) {
    const std::string setting = GetParam().setting;
    const auto result = convert(JetDataFile("DateTestDatabase.mdb"), setting);
    EXPECT_EQ(result.exitStatus, 3) << result.err;
    EXPECT_NE(result.err.find("password"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(password()), std::string::npos);
    // Searching for an empty text succeeds at position 0 in any string, so the check would fail
    // for an empty setting whatever the message said.
    if (!setting.empty()) {
        EXPECT_EQ(result.err.find(setting), std::string::npos);
    }
    EXPECT_TRUE(tables().empty());
}

INSTANTIATE_TEST_SUITE_P(Convert, WrongPassword,
                         ::testing::Values(PasswordCase{"Wrong", "not-the-password-42"},
                                           PasswordCase{"NoneSet", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::test
