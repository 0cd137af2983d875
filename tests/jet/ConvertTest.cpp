// kelvane-convert on the real Access files of the test data and on patched copies of them,
// run as the program it is (the sanitizer build), read back through SQLite.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JetFiles.h"
#include "cli/RunProcess.h"
#include "convert/BoundedRun.h"
#include "convert/PartialFile.h"
#include "db/ConverterProcess.h"
#include "db/DBEngine.h"
#include "db/Error.h"
#include "jet/Catalog.h"
#include "jet/DataPage.h"
#include "jet/JetFile.h"
#include "jet/JetHeader.h"
#include "jet/UsageMap.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

const std::string kPassword = "Sesam-42";

class ConvertTest : public ::testing::Test {
protected:
    ConvertTest() { fs::create_directory(dir.path() / "config"); }

    // A copy of a test-data file in the temporary folder.
    std::string copyOf(const std::string& name,
                       const std::function<void(std::string&)>& patch = {}) {
        std::string bytes = ReadFileBytes(JetDataFile(name));
        if (patch) patch(bytes);
        const std::string path = dir.file(fs::path(name).filename().string());
        WriteFileBytes(path, bytes);
        return path;
    }

    // kelvane-convert SOURCE TARGET with that password setting (nullopt: none).
    ProcessResult convert(const std::string& source, const std::string& target,
                          std::optional<std::string> password = std::nullopt) const {
        ProcessOptions options;
        options.env["XDG_CONFIG_HOME"] = dir.file("config");
        options.env["KELVANE_DB_PASSWORD"] = password;
        return RunProcess(KELVANE_CONVERT_EXE, {source, target}, options);
    }

    TempDir dir;
};

// The temporary files kelvane-convert writes beside `target`.
std::vector<std::string> partialFiles(const TempDir& dir, const std::string& target) {
    std::vector<std::string> names;
    const std::string head = fs::path(target).filename().string() + ".part-";
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind(head, 0) == 0) names.push_back(name);
    }
    return names;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Hexadecimal of a blob, as mdb-export writes binary values.
std::string hex(const db::Blob& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The declared types of a table's columns in a converted file.
std::vector<std::string> declaredTypes(const std::string& file, const std::string& table,
                                       const std::string& key = "") {
    std::vector<std::string> types;
    for (const auto& row : QueryRows(file, "PRAGMA table_info(" + SqlLiteral(table) + ")", key))
        types.push_back(row[2].text());
    return types;
}

// A converted table's rows as the texts mdb-export prints for them.
Rows asExported(const std::string& file, const std::string& table, const std::string& key = "") {
    const auto types = declaredTypes(file, table, key);
    Rows out;
    for (const auto& row : QueryRows(file, "SELECT * FROM \"" + table + "\"", key)) {
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const db::Value& v = row[i];
            char buf[64];
            if (v.isNull()) {
                fields.push_back(kNullMark);
            } else if (v.isBlob()) {
                fields.push_back(hex(v.blob()));
            } else if (v.isReal() && types[i] == "REAL") {
                std::snprintf(buf, sizeof buf, "%.8g", static_cast<float>(v.real()));
                fields.push_back(buf);
            } else if (v.isReal()) {
                std::snprintf(buf, sizeof buf, "%.16g", v.real());
                fields.push_back(buf);
            } else {
                fields.push_back(v.toText());
            }
        }
        out.push_back(fields);
    }
    return out;
}

struct RealFile {
    const char* name;  // in the test data
    std::size_t rows;
    // Jet 3 texts holding one of the five bytes Windows-1252 leaves undefined, which
    // mdb-export shows as "?" (the reader keeps them as the C1 controls Windows maps them to).
    std::size_t undefinedBytes = 0;
};

void PrintTo(const RealFile& f, std::ostream* os) { *os << f.name; }

// `text` with the five code points Windows-1252 leaves undefined as "?"; counts the texts
// changed.
std::string withUndefinedAsQuestionMarks(const std::string& text, std::size_t& changed) {
    std::string out;
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0xC2 &&
            (next == 0x81 || next == 0x8D || next == 0x8F || next == 0x90 || next == 0x9D)) {
            out += '?';
            ++i;
            any = true;
        } else {
            out += text[i];
        }
    }
    changed += any;
    return out;
}

class RealFileConversion : public ConvertTest, public ::testing::WithParamInterface<RealFile> {};

TEST_P(RealFileConversion, EveryValueMatchesAnIndependentReading) {
    const RealFile& f = GetParam();
    const std::string source = copyOf(f.name);
    const std::string file = fs::path(f.name).filename().string();
    const std::string before = ReadFileBytes(source);
    const std::string target = dir.file("converted.db");

    const auto result = convert(source, target);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "") << "nothing on standard error";
    EXPECT_EQ(ReadFileBytes(source), before) << "the Access file is only read";

    std::set<std::string> tables;
    for (const auto& row :
         QueryRows(target, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"))
        tables.insert(row[0].text());
    const std::vector<std::string> listed = MdbTables(source);
    EXPECT_EQ(tables, std::set<std::string>(listed.begin(), listed.end()));

    const bool jet3 = jet::ReadJetHeader(source).format == jet::JetFormat::Jet3;
    std::size_t rows = 0;
    std::size_t beyond = 0;
    std::size_t undefined = 0;
    for (const std::string& table : tables) {
        SCOPED_TRACE(table);
        Rows exported = MdbExport(source, table);
        ASSERT_FALSE(exported.empty());
        const std::vector<std::string> header = exported.front();
        exported.erase(exported.begin());
        std::vector<std::string> columns;
        for (const auto& row : QueryRows(target, "PRAGMA table_info(" + SqlLiteral(table) + ")"))
            columns.push_back(row[1].text());
        EXPECT_EQ(columns, header);
        for (auto& row : exported) {
            for (std::size_t i = 0; i < row.size() && i < header.size(); ++i) {
                const auto known = kBeyondMdbExport.find({file, table, row[0], header[i]});
                if (known == kBeyondMdbExport.end()) continue;
                EXPECT_EQ(row[i], "1900-01-00 00:00:00") << "mdb-export's own text for it";
                row[i] = known->second;
                ++beyond;
            }
        }
        const auto types = declaredTypes(target, table);
        Rows ours = asExported(target, table);
        for (auto& row : ours)
            for (std::size_t i = 0; i < row.size(); ++i) {
                // mdb-export prints a Replication ID as the hexadecimal of its text, which
                // lacks the dash before the last group.
                if (types[i] == "GUID" && row[i] != kNullMark) {
                    std::string text = row[i];
                    if (text.size() == 38) text.erase(24, 1);
                    row[i] = hex(db::Blob(text.begin(), text.end()));
                }
                if (jet3) row[i] = withUndefinedAsQuestionMarks(row[i], undefined);
            }
        std::sort(exported.begin(), exported.end());
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, exported);
        rows += ours.size();
    }
    EXPECT_EQ(rows, f.rows);
    EXPECT_EQ(undefined, f.undefinedBytes);
    std::size_t known = 0;
    for (const auto& [key, value] : kBeyondMdbExport) known += key[0] == file;
    EXPECT_EQ(beyond, known);
}

INSTANTIATE_TEST_SUITE_P(
    Convert, RealFileConversion,
    ::testing::Values(RealFile{"nwind.mdb", 4032}, RealFile{"DateTestDatabase.mdb", 6},
                      RealFile{"ASampleDatabase.accdb", 65},
                      RealFile{"complaints/complaints-source-jet4.mdb", 3066},
                      RealFile{"complaints/complaints-target-jet4.mdb", 20},
                      RealFile{"access-made/V1997/compIndexTestV1997.mdb", 512},
                      RealFile{"access-made/V1997/delColTestV1997.mdb", 2},
                      RealFile{"access-made/V1997/delTestV1997.mdb", 2},
                      RealFile{"access-made/V1997/indexTestV1997.mdb", 11},
                      RealFile{"access-made/V1997/overflowTestV1997.mdb", 7},
                      RealFile{"access-made/V1997/test2V1997.mdb", 1},
                      RealFile{"access-made/V1997/testIndexCodesV1997.mdb", 1536, 20},
                      RealFile{"access-made/V1997/testV1997.mdb", 2},
                      RealFile{"access-made/V2000/bigIndexTestV2000.mdb", 0},
                      RealFile{"access-made/V2000/compIndexTestV2000.mdb", 512},
                      RealFile{"access-made/V2000/delColTestV2000.mdb", 2},
                      RealFile{"access-made/V2000/delTestV2000.mdb", 2},
                      RealFile{"access-made/V2000/fixedNumericTestV2000.mdb", 1},
                      RealFile{"access-made/V2000/fixedTextTestV2000.mdb", 2},
                      RealFile{"access-made/V2000/indexCursorTestV2000.mdb", 0},
                      RealFile{"access-made/V2000/indexTestV2000.mdb", 11},
                      RealFile{"access-made/V2000/overflowTestV2000.mdb", 7},
                      RealFile{"access-made/V2000/test2V2000.mdb", 1},
                      RealFile{"access-made/V2000/testIndexPropertiesV2000.mdb", 42},
                      RealFile{"access-made/V2000/testPromotionV2000.mdb", 0},
                      RealFile{"access-made/V2000/testV2000.mdb", 2},
                      RealFile{"access-made/V2003/bigIndexTestV2003.mdb", 0},
                      RealFile{"access-made/V2003/compIndexTestV2003.mdb", 512},
                      RealFile{"access-made/V2003/delColTestV2003.mdb", 2},
                      RealFile{"access-made/V2003/delTestV2003.mdb", 2},
                      RealFile{"access-made/V2003/fixedNumericTestV2003.mdb", 1},
                      RealFile{"access-made/V2003/fixedTextTestV2003.mdb", 2},
                      RealFile{"access-made/V2003/indexCursorTestV2003.mdb", 0},
                      RealFile{"access-made/V2003/indexTestV2003.mdb", 11},
                      RealFile{"access-made/V2003/overflowTestV2003.mdb", 7},
                      RealFile{"access-made/V2003/test2V2003.mdb", 1},
                      RealFile{"access-made/V2003/testIndexPropertiesV2003.mdb", 42},
                      RealFile{"access-made/V2003/testPromotionV2003.mdb", 0},
                      RealFile{"access-made/V2003/testUnicodeCompV2003.mdb", 8},
                      RealFile{"access-made/V2003/testV2003.mdb", 2}),
    [](const auto& info) {
        std::string name = fs::path(info.param.name).stem().string();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Decimal columns keep their precision and scale: a Numeric(18,0) holding 1 and -1 is
// declared and read as such, in both Jet 4 versions.
TEST_F(ConvertTest, DecimalsKeepTheirPrecisionAndScale) {
    for (const char* name : {"access-made/V2000/fixedNumericTestV2000.mdb",
                             "access-made/V2003/fixedNumericTestV2003.mdb"}) {
        SCOPED_TRACE(name);
        const std::string target = dir.file(fs::path(name).stem().string() + ".db");
        ASSERT_EQ(convert(copyOf(name), target).exitStatus, 0);
        EXPECT_EQ(declaredTypes(target, "test"),
                  (std::vector<std::string>{"MEMO", "DECIMAL_TEXT(18,0)", "DECIMAL_TEXT(18,0)",
                                            "DECIMAL_TEXT(18,0)", "DECIMAL_TEXT(18,0)",
                                            "DECIMAL_TEXT(18,0)", "DECIMAL_TEXT(18,0)"}));
        EXPECT_EQ(QueryRows(target, "SELECT col2, col5, col6, col7 FROM test"),
                  (std::vector<std::vector<db::Value>>{
                      {db::Value("1"), db::Value("4"), db::Value("-1"), db::Value("1")}}));
    }
}

TEST_F(ConvertTest, KeepsKeysIndexesRequiredColumnsAndCaseBlindTexts) {
    const std::string target = dir.file("nwind.db");
    ASSERT_EQ(convert(copyOf("nwind.mdb"), target).exitStatus, 0);
    const std::string sql =
        QueryRows(target, "SELECT sql FROM sqlite_master WHERE name = 'Order Details'")[0][0]
            .text();
    EXPECT_EQ(
        sql,
        "CREATE TABLE \"Order Details\" (\"OrderID\" INTEGER, \"ProductID\" INTEGER NOT NULL, "
        "\"UnitPrice\" CURRENCY_TEXT NOT NULL, \"Quantity\" SMALLINT NOT NULL, \"Discount\" "
        "REAL NOT NULL, PRIMARY KEY (\"OrderID\", \"ProductID\"))");
    // Every index but the primary keys and the relationship entries, names unique in the file.
    const auto indexes = QueryRows(
        target,
        "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    EXPECT_EQ(indexes.size(), 24u);
    std::set<std::string> names;
    for (const auto& row : indexes) names.insert(row[0].text());
    EXPECT_EQ(names.size(), indexes.size());
    EXPECT_TRUE(names.count("Employees_PostalCode"));
    const std::string unique =
        QueryRows(target, "SELECT sql FROM sqlite_master WHERE name = 'CategoryName'")[0][0].text();
    EXPECT_EQ(unique, "CREATE UNIQUE INDEX \"CategoryName\" ON \"Categories\" (\"CategoryName\")");
    // Texts compare without regard to case, as in Access; booleans are 0 or 1.
    EXPECT_EQ(QueryRows(target, "SELECT count(*) FROM Customers WHERE City = 'LONDON'")[0][0],
              db::Value(6));
    EXPECT_EQ(QueryRows(target, "SELECT group_concat(DISTINCT Discontinued) FROM Products")[0][0],
              db::Value("0,1"));
    // Currency is exact text, dates are text that SQLite's date functions read.
    EXPECT_EQ(
        QueryRows(target,
                  "SELECT Freight, date(OrderDate, '+1 day') FROM Orders WHERE OrderID = 10248"),
        (std::vector<std::vector<db::Value>>{{db::Value("32.3800"), db::Value("1994-08-05")}}));
    // Empty texts stay empty; absent ones stay null.
    EXPECT_EQ(QueryRows(target, "SELECT count(*) FROM Orders WHERE ShipRegion IS NULL")[0][0],
              db::Value(507));
}

TEST_F(ConvertTest, ShowsAProgressLinePerTableOnATerminal) {
    const std::string shown =
        OnTerminal(KELVANE_CONVERT_EXE, {copyOf("DateTestDatabase.mdb"), dir.file("shown.db")});
    EXPECT_NE(shown.find("Table 1 of 1: DateTest, 6 rows"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Wrote 1 table, 6 rows to"), std::string::npos) << shown;
    // Not on a pipe.
    EXPECT_EQ(convert(copyOf("DateTestDatabase.mdb"), dir.file("quiet.db")).out, "");
}

TEST_F(ConvertTest, RefusesToWriteOverAFile) {
    const std::string target = dir.file("exists.db");
    WriteFileBytes(target, "keep me");
    const auto result = convert(copyOf("nwind.mdb"), target);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("exists already"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFileBytes(target), "keep me");
}

// --- The conversion into a server database, a program of its own ---

// kelvane-convert hands a server database, with its arguments, to kelvane-convert-server
// beside it: that one answers here (the source is missing, so no server is needed). Without
// it, the converter says what is missing rather than failing some other way.
struct ServerConverterCase {
    const char* name;
    bool besideIt;
    int exitStatus;
    const char* message;  // after "'SOURCE' " when it names the source
    bool namesSource;
};

void PrintTo(const ServerConverterCase& c, std::ostream* os) { *os << c.name; }

class ServerConverter : public ConvertTest,
                        public ::testing::WithParamInterface<ServerConverterCase> {};

TEST_P(ServerConverter, IsFoundBesideTheConverterOrMissedInWords) {
    std::string program = KELVANE_CONVERT_EXE;
    if (!GetParam().besideIt) {
        fs::create_directory(dir.path() / "alone");
        program = dir.file("alone/kelvane-convert");
        fs::copy_file(KELVANE_CONVERT_EXE, program);
    }
    ProcessOptions options;
    options.env["XDG_CONFIG_HOME"] = dir.file("config");
    options.env["KELVANE_DB_PASSWORD"] = std::nullopt;
    const std::string source = dir.file("absent.mdb");
    const auto result =
        RunProcess(program, {source, "postgresql://nobody@localhost/none"}, options);
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
    const std::string named = GetParam().namesSource ? "'" + source + "' " : "";
    EXPECT_EQ(result.err, "kelvane-convert: " + named + GetParam().message + "\n");
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Convert, ServerConverter,
    ::testing::Values(
        ServerConverterCase{"beside", true, 1,
                            "could not be read as an Access database: there is no such file", true},
        ServerConverterCase{"missing", false, 2,
                            "the conversion into a server database needs kelvane-convert-server, "
                            "which is not installed with this program",
                            false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The database password ---

struct PasswordCase {
    const char* file;
    bool protectedFile;                  // the copy gets kPassword
    std::optional<std::string> setting;  // the password setting
    int exitStatus;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.file << (c.protectedFile ? " with password" : "") << " setting "
        << c.setting.value_or("<none>");
}

class PasswordConversion : public ConvertTest,
                           public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordConversion, OpensOnlyWithTheStoredPasswordAndEncryptsWithTheSetting) {
    const PasswordCase& c = GetParam();
    const std::string source = copyOf(c.file, [&](std::string& b) {
        if (c.protectedFile) StoreJetPassword(b, kPassword);
    });
    if (c.protectedFile) {
        EXPECT_EQ(jet::ReadJetHeader(source).password, kPassword);
    }
    const std::string target = dir.file("converted.db");

    const auto result = convert(source, target, c.setting);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    if (c.exitStatus != 0) {
        EXPECT_NE(result.err.find("wrong database password"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(kPassword), std::string::npos);
        EXPECT_FALSE(fs::exists(target));
        return;
    }
    const std::string key = c.setting.value_or("");
    const std::string head = ReadFileBytes(target).substr(0, 16);
    EXPECT_EQ(head == std::string("SQLite format 3\0", 16), key.empty());
    const std::string table = c.file == std::string("nwind.mdb") ? "Orders" : "DateTest";
    EXPECT_EQ(QueryRows(target, "SELECT count(*) FROM \"" + table + "\"", key)[0][0],
              db::Value(table == "Orders" ? 830 : 6));
}

INSTANTIATE_TEST_SUITE_P(
    Convert, PasswordConversion,
    ::testing::Values(PasswordCase{"nwind.mdb", true, kPassword, 0},
                      PasswordCase{"nwind.mdb", true, std::string("sesam-42"), 3},
                      PasswordCase{"nwind.mdb", true, std::nullopt, 3},
                      PasswordCase{"DateTestDatabase.mdb", true, kPassword, 0},
                      PasswordCase{"DateTestDatabase.mdb", true, std::string("Sesam-4"), 3},
                      PasswordCase{"DateTestDatabase.mdb", true, std::string(""), 3},
                      // Without a stored password any setting opens it, and keys the copy.
                      PasswordCase{"DateTestDatabase.mdb", false, std::string("other"), 0},
                      PasswordCase{"nwind.mdb", false, std::nullopt, 0}));

TEST_F(ConvertTest, EncodedPagesReadAsThePlainFile) {
    const std::string plain = dir.file("plain.db");
    const std::string encoded = dir.file("encoded.db");
    ASSERT_EQ(convert(copyOf("nwind.mdb"), plain).exitStatus, 0);
    const std::string source = dir.file("encoded.mdb");
    std::string bytes = ReadFileBytes(JetDataFile("nwind.mdb"));
    EncodeJetPages(bytes, 0x5A17C0DE);
    ASSERT_NE(bytes, ReadFileBytes(JetDataFile("nwind.mdb")));
    WriteFileBytes(source, bytes);
    const auto result = convert(source, encoded);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const std::string table : {"Orders", "Categories", "Employees", "Umsätze"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(asExported(encoded, table), asExported(plain, table));
    }
}

TEST_F(ConvertTest, OfficeEncryptionIsRefusedAsSuch) {
    const std::string source =
        copyOf("ASampleDatabase.accdb", [](std::string& b) { StoreJetEncodingKey(b, 0x01020304); });
    const auto result = convert(source, dir.file("converted.db"));
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_NE(result.err.find("Office encryption"), std::string::npos) << result.err;
}

// --- Damaged files ---

// A file's pages, through the reader's own structures, to find what a patch should hit.
struct JetLayout {
    std::size_t pageSize = 0;
    std::uint32_t tableDefPage(const std::string& file, const std::string& table) {
        const jet::JetFile jet(file);
        pageSize = jet.pageSize();
        const jet::Catalog catalog(jet);
        const jet::CatalogEntry* entry = catalog.findTable(table);
        return entry ? entry->tableDefPage() : 0;
    }
};

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

// The first data page of `table` in the bytes of a Jet 3 file.
std::size_t firstDataPage(const std::string& bytes, std::uint32_t tdef, std::size_t pageSize) {
    if (pageSize == 0) return 0;
    for (std::size_t p = 1; p * pageSize < bytes.size(); ++p)
        if (bytes[p * pageSize] == 1 && le32(bytes, p * pageSize + 4) == tdef) return p;
    return 0;
}

// Where a link of the page chain of a picture of Categories lies in the file, and the page
// row it is on: the first chunk on the column's long-value pages that links to another.
std::pair<std::size_t, std::uint32_t> firstPictureLink(const std::string& file) {
    const jet::JetFile jet(file);
    const jet::Catalog catalog(jet);
    const jet::TableDef t = catalog.tableDef(*catalog.findTable("Categories"));
    const jet::ColumnDef* picture = nullptr;
    for (const jet::ColumnDef& c : t.columns)
        if (c.name == "Picture") picture = &c;
    for (std::uint32_t n : jet::ReadUsageMap(jet, picture->longValueOwnedMap).pages) {
        const jet::DataPage page(jet.page(n), jet.layout());
        for (unsigned r = 0; r < page.rowCount(); ++r) {
            const jet::RowExtent e = page.extent(r);
            if (e.deleted() || e.length() < 4 || page.page().u32(e.start) == 0) continue;
            return {std::size_t{n} * jet.pageSize() + e.start, r | (n << 8)};
        }
    }
    return {0, 0};
}

// Where, in the file, the first row of `table` has its entry in its page's offset table.
std::size_t firstRowSlot(const std::string& file, const std::string& table) {
    const jet::JetFile jet(file);
    const jet::Catalog catalog(jet);
    const jet::TableDef t = catalog.tableDef(*catalog.findTable(table));
    for (std::uint32_t n : jet::ReadUsageMap(jet, t.ownedMap).pages) {
        const jet::DataPage page(jet.page(n), jet.layout());
        if (page.owner() == t.page && page.rowCount() > 0)
            return std::size_t{n} * jet.pageSize() + jet.layout().dataRowCountAt + 2;
    }
    return 0;
}

// The file offset of the row whose offset-table entry is at `slot`.
std::size_t rowStart(const std::string& b, std::size_t slot, std::size_t pageSize) {
    const unsigned entry =
        static_cast<unsigned char>(b[slot]) | (static_cast<unsigned char>(b[slot + 1]) << 8);
    return slot / pageSize * pageSize + (entry & 0x1FFF);
}

// The file offset of the variable column `column` in the first row of a Jet 3 table (a row
// shorter than 256 bytes: one offset byte per slot, no jump table).
std::size_t firstRowField(const std::string& file, const std::string& table,
                          const std::string& column) {
    const jet::JetFile jet(file);
    const jet::Catalog catalog(jet);
    const jet::TableDef t = catalog.tableDef(*catalog.findTable(table));
    std::size_t slot = 0;
    for (const jet::ColumnDef& c : t.columns)
        if (c.name == column) slot = static_cast<std::size_t>(c.variableIndex);
    const std::string b = ReadFileBytes(file);
    const std::size_t entry = firstRowSlot(file, table);
    const std::size_t start = rowStart(b, entry, jet.pageSize());
    // Row 0 ends at the end of its page.
    const std::size_t end = entry / jet.pageSize() * jet.pageSize() + jet.pageSize();
    const std::size_t mask = (static_cast<unsigned char>(b[start]) + 7) / 8;
    // The one-byte offsets run backwards from before the variable count.
    const std::size_t offsets = end - mask - 1 - 1;
    return start + static_cast<unsigned char>(b[offsets - slot]);
}

// The file offset of the first byte of `table`'s owned-pages usage map row (Jet 3).
std::size_t ownedMapRow(const std::string& file, const std::string& table) {
    const jet::JetFile jet(file);
    const jet::Catalog catalog(jet);
    const jet::TableDef t = catalog.tableDef(*catalog.findTable(table));
    const jet::DataPage page(jet.page(t.ownedMap >> 8), jet.layout());
    return std::size_t{page.number()} * jet.pageSize() + page.extent(t.ownedMap & 0xFF).start;
}

struct DamageCase {
    const char* name;
    // Patches the bytes of a copy of nwind.mdb (whose path is given, to look into it first).
    std::function<void(const std::string& path, std::string& bytes)> damage;
    const char* says;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedFile : public ConvertTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFile, IsRefusedWithTheReason) {
    const DamageCase& c = GetParam();
    const std::string source = copyOf("nwind.mdb");
    std::string bytes = ReadFileBytes(source);
    c.damage(source, bytes);
    WriteFileBytes(source, bytes);
    const std::string target = dir.file("converted.db");

    const auto result = convert(source, target);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("could not be read as an Access database: "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(target)) << "a failed conversion leaves no file";
    EXPECT_EQ(partialFiles(dir, target), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Convert, DamagedFile,
    ::testing::Values(DamageCase{"NoSignature",
                                 [](const std::string&, std::string& b) {
                                     std::fill(b.begin(), b.begin() + 64, '\0');
                                 },
                                 "does not start like"},
                      DamageCase{"CutShort",
                                 [](const std::string&, std::string& b) { b.resize(40000); }, ""},
                      // A data page that says it holds no rows drops them without a word from
                      // libmdb; only the table's recorded count shows it.
                      DamageCase{"RowsLostFromAPage",
                                 [](const std::string& path, std::string& b) {
                                     JetLayout layout;
                                     const auto tdef = layout.tableDefPage(path, "Orders");
                                     const auto page = firstDataPage(b, tdef, layout.pageSize);
                                     ASSERT_NE(page, 0u);
                                     b[page * layout.pageSize + 8] = 0;
                                     b[page * layout.pageSize + 9] = 0;
                                 },
                                 "rows could be read of the 830 its definition records"},
                      // Two rows of Orders under one key: the table's own primary key
                      // refuses them, which only a damaged file can hold.
                      DamageCase{"RowsBreakingTheirOwnKey",
                                 [](const std::string& path, std::string& b) {
                                     JetLayout layout;
                                     const auto tdef = layout.tableDefPage(path, "Orders");
                                     const auto page = firstDataPage(b, tdef, layout.pageSize);
                                     ASSERT_NE(page, 0u);
                                     const std::size_t at = page * layout.pageSize;
                                     auto row = [&](int i) {
                                         return at + (le16(b, at + 10 + 2 * i) & 0x1FFF);
                                     };
                                     // The first fixed column (OrderID) after the column count.
                                     std::memcpy(b.data() + row(1) + 1, b.data() + row(0) + 1, 4);
                                 },
                                 "table 'Orders' holds rows that its own definition does not "
                                 "allow (UNIQUE constraint failed: Orders.OrderID)"},
                      DamageCase{"RowOffsetOutOfItsPage",
                                 [](const std::string& path, std::string& b) {
                                     JetLayout layout;
                                     const auto tdef = layout.tableDefPage(path, "Orders");
                                     const auto page = firstDataPage(b, tdef, layout.pageSize);
                                     b[page * layout.pageSize + 10] = '\xF0';
                                     b[page * layout.pageSize + 11] = '\x1F';
                                 },
                                 "row offset is out of its page"},
                      DamageCase{"GarbageRows",
                                 [](const std::string& path, std::string& b) {
                                     JetLayout layout;
                                     const auto tdef = layout.tableDefPage(path, "Customers");
                                     const auto page = firstDataPage(b, tdef, layout.pageSize);
                                     // Every row of the page, but not the offset table before them.
                                     std::fill(b.begin() + page * layout.pageSize + 400,
                                               b.begin() + (page + 1) * layout.pageSize, '\xFF');
                                 },
                                 "table 'Customers'"},
                      DamageCase{"LongValueChainThatLoops",
                                 [](const std::string& path, std::string& b) {
                                     const auto [at, pgRow] = firstPictureLink(path);
                                     // The first link of the picture's page chain points back to
                                     // itself.
                                     std::memcpy(b.data() + at, &pgRow, 4);
                                 },
                                 "loops"},
                      DamageCase{"LongValueChainCut",
                                 [](const std::string& path, std::string& b) {
                                     const auto [at, pgRow] = firstPictureLink(path);
                                     std::memset(b.data() + at, 0, 4);
                                 },
                                 "a long value's page chain ends early, page "},
                      DamageCase{"LongValueOverTheCap",
                                 [](const std::string& path, std::string& b) {
                                     const std::size_t at =
                                         firstRowField(path, "Categories", "Picture");
                                     // 2^30 - 1 bytes, chained.
                                     b[at] = b[at + 1] = b[at + 2] = '\xFF';
                                     b[at + 3] = '\x3F';
                                 },
                                 "over the limit of 268435456, page "},
                      DamageCase{"RowCountOffByOne",
                                 [](const std::string& path, std::string& b) {
                                     JetLayout layout;
                                     const auto tdef = layout.tableDefPage(path, "Orders");
                                     b[tdef * layout.pageSize + 12] += 1;
                                 },
                                 "830 rows could be read of the 831 its definition records"},
                      DamageCase{"DefinitionPagesLoop",
                                 [](const std::string& path, std::string& b) {
                                     JetLayout layout;
                                     const auto tdef = layout.tableDefPage(path, "Orders");
                                     std::memcpy(b.data() + tdef * layout.pageSize + 4, &tdef, 4);
                                 },
                                 "table 'Orders' is damaged: its definition's pages loop, page "},
                      DamageCase{"UsageMapOfUnknownKind",
                                 [](const std::string& path, std::string& b) {
                                     b[ownedMapRow(path, "Orders")] = '\x7F';
                                 },
                                 "table 'Orders' is damaged: a usage map is of an unknown kind, "
                                 "page "},
                      DamageCase{"UsageMapBeyondTheFile",
                                 [](const std::string& path, std::string& b) {
                                     JetLayout layout;
                                     const auto tdef = layout.tableDefPage(path, "Orders");
                                     // Row 0 of page 0x7FFFFF.
                                     const std::uint32_t far = 0x7FFFFF00;
                                     std::memcpy(b.data() + tdef * layout.pageSize + 35, &far, 4);
                                 },
                                 "a reference points beyond the end of the file (1466 pages), "
                                 "page 8388607"},
                      DamageCase{"MovedRowToAnotherTable",
                                 [](const std::string& path, std::string& b) {
                                     JetLayout layout;
                                     const auto tdef = layout.tableDefPage(path, "Customers");
                                     const auto customers = firstDataPage(b, tdef, layout.pageSize);
                                     const std::size_t slot = firstRowSlot(path, "Orders");
                                     // The row's entry says it moved; its first bytes point to
                                     // row 0 of a page of Customers.
                                     b[slot + 1] = static_cast<char>(b[slot + 1] | 0x40);
                                     const std::uint32_t to = static_cast<std::uint32_t>(customers)
                                                              << 8;
                                     const std::size_t row = rowStart(b, slot, layout.pageSize);
                                     std::memcpy(b.data() + row, &to, 4);
                                 },
                                 "a moved row points to a page of no data of this table, page "}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The child process and its limits ---

// Makes a Jet 3 copy whose first table can only be read page by page through the whole file
// (an unknown kind of usage map), and makes that file 64 GB long, sparse.
std::string slowToRead(const ConvertTest&, const std::string& path) {
    std::string bytes = ReadFileBytes(path);
    JetLayout layout;
    const std::uint32_t tdef = layout.tableDefPage(path, "Order Details");
    const std::uint32_t mapRow = le32(bytes, tdef * layout.pageSize + 35);
    const std::size_t page = (mapRow >> 8) * layout.pageSize;
    const unsigned row = mapRow & 0xFF;
    const unsigned offset = (static_cast<unsigned char>(bytes[page + 10 + 2 * row]) |
                             (static_cast<unsigned char>(bytes[page + 11 + 2 * row]) << 8)) &
                            0x1FFF;
    bytes[page + offset] = 0x7F;
    WriteFileBytes(path, bytes);
    fs::resize_file(path, std::uintmax_t{64} << 30);
    return path;
}

// Makes a Jet 3 copy of 1 GiB (sparse) with encoded pages, whose table Orders owns, by a
// reference usage map, every page of it: a reader bounded by the file's size still needs
// seconds for it, as it decodes and looks at each page once.
std::string largeToRead(const std::string& path) {
    constexpr std::size_t kPage = 2048;
    constexpr std::size_t kPerBitmap = (kPage - 4) * 8;
    std::string bytes = ReadFileBytes(path);
    const std::size_t firstBitmap = bytes.size() / kPage;
    const std::size_t mapRow = ownedMapRow(path, "Orders");
    // The map's row runs to the start of the row before it, or the page's end.
    const std::size_t pageStart = mapRow / kPage * kPage;
    std::size_t rowEnd = pageStart + kPage;
    const unsigned rows = static_cast<unsigned char>(bytes[pageStart + 8]);
    for (unsigned r = 0; r < rows; ++r) {
        const std::size_t at = pageStart + 10 + 2 * r;
        const std::size_t start = pageStart + ((static_cast<unsigned char>(bytes[at]) |
                                                (static_cast<unsigned char>(bytes[at + 1]) << 8)) &
                                               0x1FFF);
        if (start > mapRow && start < rowEnd) rowEnd = start;
    }
    const std::size_t bitmaps = (rowEnd - mapRow - 1) / 4;
    bytes[mapRow] = 0x01;
    for (std::size_t k = 0; k < bitmaps; ++k) {
        const auto page = static_cast<std::uint32_t>(firstBitmap + k);
        std::memcpy(bytes.data() + mapRow + 1 + 4 * k, &page, 4);
        std::string bitmap(kPage, '\xFF');
        bitmap[0] = 0x05;
        bitmap[1] = 0x01;
        bitmap[2] = bitmap[3] = 0;
        bytes += bitmap;
    }
    EncodeJetPages(bytes, 0x5A17C0DE);
    WriteFileBytes(path, bytes);
    fs::resize_file(
        path, std::min<std::uintmax_t>(std::uintmax_t{1} << 30, bitmaps * kPerBitmap * kPage));
    return path;
}

// The reader runs in the converter's child process, held to a time limit: a file that takes
// longer is stopped there with the message, whatever the reader does.
TEST_F(ConvertTest, ALongReadIsStoppedAtTheTimeLimitWithTheMessage) {
    const std::string source = largeToRead(copyOf("nwind.mdb"));
    db::DBEngine engine([](const std::string& jet, const std::string& copy, const std::string& pw) {
        db::detail::RunConverter(jet, copy, pw, {std::chrono::seconds(1), std::size_t{2} << 30});
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        engine.OpenDatabase(source, false, false, ";PWD=");
        FAIL() << "opened";
    } catch (const db::Error& e) {
        EXPECT_EQ(std::string(e.what()), "'" + source +
                                             "' could not be read as an Access database: reading "
                                             "it took longer than the limit of 1 seconds");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

class SlowReaderBase : public ConvertTest {
public:
    std::string copy(const std::string& name) { return copyOf(name); }
};

struct SlowCase {
    const char* name;
    std::function<std::string(SlowReaderBase&)> file;
    const char* says;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowReader : public SlowReaderBase, public ::testing::WithParamInterface<SlowCase> {};

// Files on which a reader that trusts what it reads walks for ever: refused at once, with the
// reason, well inside the child process's time limit.
TEST_P(SlowReader, IsRefusedQuicklyWithTheReason) {
    const std::string source = GetParam().file(*this);
    db::DBEngine engine([](const std::string& jet, const std::string& copy, const std::string& pw) {
        db::detail::RunConverter(jet, copy, pw, {std::chrono::seconds(3), std::size_t{2} << 30});
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        engine.OpenDatabase(source, false, false, ";PWD=");
        FAIL() << "opened";
    } catch (const db::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "'" + source + "' could not be read as an Access database: " + GetParam().says);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

INSTANTIATE_TEST_SUITE_P(
    Convert, SlowReader,
    ::testing::Values(SlowCase{"ReadPageByPage",
                               [](SlowReaderBase& t) { return slowToRead(t, t.copy("nwind.mdb")); },
                               "it is larger than an Access database can be"},
                      // Found by the fuzz target: a parser of the catalog's properties that
                      // trusts their lengths never ends on it.
                      SlowCase{
                          "PropertyParserLoop",
                          [](SlowReaderBase& t) { return t.copy("damaged-property-loop.mdb"); },
                          "table 'MSysObjects' is damaged: a data page was expected, page 37"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Stopped conversions and damaged files read by hand ---

// kelvane-convert SOURCE TARGET started in the background, without a password setting, its
// standard error going to a file.
class Started {
public:
    Started(const TempDir& dir, const std::string& source, const std::string& target)
        : errors_(dir.file("convert.err")) {
        const std::string config = dir.file("config");
        pid_ = fork();
        if (pid_ == 0) {
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            unsetenv("KELVANE_DB_PASSWORD");
            if (!freopen(errors_.c_str(), "w", stderr)) _exit(126);
            execl(KELVANE_CONVERT_EXE, KELVANE_CONVERT_EXE, source.c_str(), target.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Started() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    bool running() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Holds it where it is (SIGSTOP): whether it was still running.
    bool hold() {
        if (!running()) return false;
        kill(pid_, SIGSTOP);
        held_ = true;
        return true;
    }
    // Sends `sig` (then lets a held one go on) and waits for the end: the wait status.
    int stop(int sig) {
        if (pid_ > 0) kill(pid_, sig);
        if (pid_ > 0 && held_) kill(pid_, SIGCONT);
        return end();
    }
    int end() {
        if (pid_ > 0) waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }
    std::string errors() const { return ReadFileBytes(errors_); }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool held_ = false;
    std::string errors_;
};

class StoppedConversion : public ConvertTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedConversion, LeavesNoFileUnderTheNewNameAndBlocksNoLaterOne) {
    const int sig = GetParam();
    const std::string target = dir.file("converted.db");
    {
        Started convert(dir, copyOf("nwind.mdb"), target);
        // Caught while it writes, its temporary file there, and held there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (partialFiles(dir, target).empty() && convert.running() &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_TRUE(convert.hold()) << convert.errors();
        ASSERT_EQ(partialFiles(dir, target).size(), 1u) << convert.errors();
        ASSERT_FALSE(fs::exists(target));
        const int status = convert.stop(sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << describe(status);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "no damaged file under the new name";
    // A signal the program answers takes its temporary file with it; a killed conversion's
    // is removed by the next conversion to that name.
    EXPECT_EQ(partialFiles(dir, target).size(), sig == SIGKILL ? 1u : 0u);

    const auto next = convert(copyOf("nwind.mdb"), target);
    ASSERT_EQ(next.exitStatus, 0) << next.err;
    EXPECT_EQ(QueryRows(target, "PRAGMA integrity_check")[0][0], db::Value("ok"));
    EXPECT_EQ(QueryRows(target, "SELECT count(*) FROM Orders")[0][0], db::Value(830));
    EXPECT_EQ(partialFiles(dir, target), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Convert, StoppedConversion,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The converter's guard (BoundedRun) in a child process of the test, its standard error going
// to a file: `body` runs while the guard lives, as the conversion would.
struct Guarded {
    int status = 0;
    std::string errors;
};

Guarded UnderTheGuard(const TempDir& dir, const std::string& source,
                      const std::function<void()>& body) {
    const std::string file = dir.file("guarded.err");
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(file.c_str(), "w", stderr)) _exit(126);
        // Unbuffered, as a program's standard error is.
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        {
            const convert::BoundedRun guard(source, fs::file_size(source));
            body();
        }
        std::fflush(stderr);
        _exit(0);
    }
    Guarded result;
    waitpid(pid, &result.status, 0);
    result.errors = ReadFileBytes(file);
    return result;
}

// A reader that says the same thing over and over, as libmdb did on a damaged file.
TEST_F(ConvertTest, RepeatedReaderWarningsAreCountedNotRepeated) {
    const std::string source = copyOf("DateTestDatabase.mdb");
    const Guarded run = UnderTheGuard(dir, source, [] {
        for (int i = 0; i < 100000; ++i) {
            std::fprintf(stderr, "Warning: unsupported data type 0.\n");
            if (i % 1000 == 0) std::fprintf(stderr, "Warning: page %d is odd\n", i % 3000);
        }
        std::fprintf(stderr, "kelvane-convert: the program's own message\n");
        std::fprintf(stderr, "Warning: unsupported data type 0.\n");
    });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << describe(run.status);
    // Each kind once, with its count, before the program's own line, which passes at once;
    // what comes after it is shown at the end.
    EXPECT_EQ(run.errors,
              "Warning: unsupported data type 0. (100000 times)\n"
              "Warning: page 0 is odd (34 times)\n"
              "Warning: page 1000 is odd (33 times)\n"
              "Warning: page 2000 is odd (33 times)\n"
              "kelvane-convert: the program's own message\n"
              "Warning: unsupported data type 0.\n");
}

TEST_F(ConvertTest, ReadingByHandEndsAtTheConvertersTimeLimit) {
    const std::string source = copyOf("DateTestDatabase.mdb");
    const auto limit = db::detail::ConverterLimitsFor(fs::file_size(source)).time;
    const std::string partial = dir.file("converted.db");
    const auto started = std::chrono::steady_clock::now();
    const Guarded run = UnderTheGuard(dir, source, [&] {
        // A reader that never ends, the new file begun.
        convert::PartialFile file(partial);
        std::fprintf(stderr, "Warning: still reading\n");
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, limit + std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(run.status)) << describe(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.errors, "Warning: still reading\nkelvane-convert: '" + source +
                              "' could not be read as an Access database: reading it took "
                              "longer than the limit of " +
                              std::to_string(limit.count()) + " seconds\n");
    EXPECT_EQ(partialFiles(dir, partial), std::vector<std::string>{});
}

// --- kelvane-import stopped while it converts an Access source ---

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the command may hold blanks and brackets.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

// Gone, or a zombie that nobody waits for.
bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
    return names;
}

struct ImportStop {
    const char* name;
    int sig;
    bool toConverter;  // the signal goes to the converter child instead of kelvane-import
};

void PrintTo(const ImportStop& c, std::ostream* os) { *os << c.name; }

class ImportStoppedWhileConverting : public ConvertTest,
                                     public ::testing::WithParamInterface<ImportStop> {};

TEST_P(ImportStoppedWhileConverting, EndsTheConverterAndRemovesTheCopy) {
    const ImportStop& c = GetParam();
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    const std::string source = copyOf("nwind.mdb");
    const std::string target = dir.file("target.db");
    MakeComplaintDb(target, "INSERT INTO ccaccnts (Account, opstatus) VALUES ('TGT',' ');");
    const std::string errors = dir.file("import.err");
    const std::string config = dir.file("config");

    const pid_t import = fork();
    ASSERT_GE(import, 0);
    if (import == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        unsetenv("KELVANE_DB_PASSWORD");
        if (!freopen(errors.c_str(), "w", stderr)) _exit(126);
        execl(KELVANE_IMPORT_EXE, KELVANE_IMPORT_EXE, "--source", source.c_str(), "--target",
              target.c_str(), "--from", "ACME", "--to", "TGT", "--categories", "products", "--yes",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The moment: the converter runs, and is held there (SIGSTOP) while the run is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<pid_t> converter;
    while (converter.empty() && std::chrono::steady_clock::now() < deadline &&
           waitpid(import, nullptr, WNOHANG) == 0)
        converter = childrenOf(import);
    ASSERT_EQ(converter.size(), 1u) << ReadFileBytes(errors);
    kill(converter[0], SIGSTOP);
    ASSERT_FALSE(filesUnder(tmp).empty()) << "no copy being made";
    kill(c.toConverter ? converter[0] : import, c.sig);

    int status = 0;
    const auto givenUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(import, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > givenUp) {
            kill(import, SIGKILL);
            waitpid(import, &status, 0);
            FAIL() << "kelvane-import did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.toConverter) {
        // The run goes on to its refusal, naming what became of the reader.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << describe(status);
        EXPECT_NE(ReadFileBytes(errors).find("stopped with signal 9"), std::string::npos)
            << ReadFileBytes(errors);
    } else if (c.sig == SIGKILL) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << describe(status);
    } else {
        // Ended by the signal, or by the command line's own stop, with 128 + its number.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.sig) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig))
            << describe(status);
    }
    for (int i = 0; i < 200 && !processGone(converter[0]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(processGone(converter[0])) << "the converter outlived the run";
    if (c.sig != SIGKILL || c.toConverter) {
        EXPECT_EQ(filesUnder(tmp), std::vector<std::string>{}) << "the converted copy is left";
        return;
    }
    // Killed outright, the run could remove nothing; the next conversion removes the copy
    // it left, once it has stood unchanged for a minute. A folder of the user's whose name
    // has the same shape stays.
    ASSERT_FALSE(filesUnder(tmp).empty());
    const std::vector<std::string> users = {"kelvane-photos", "kelvane-copy-notes"};
    for (const std::string& folder : users) {
        fs::create_directory(tmp / folder);
        WriteFileBytes((tmp / folder / "keep.txt").string(), "mine");
    }
    for (const auto& e : fs::directory_iterator(tmp))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::minutes(2));
    ProcessOptions options;
    options.env = {{"TMPDIR", tmp.string()},
                   {"XDG_CONFIG_HOME", config},
                   {"KELVANE_DB_PASSWORD", std::nullopt}};
    RunProcess(KELVANE_IMPORT_EXE, {"--list", copyOf("DateTestDatabase.mdb")}, options);
    std::vector<std::string> left = filesUnder(tmp);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kelvane-copy-notes", "kelvane-copy-notes/keep.txt",
                                              "kelvane-photos", "kelvane-photos/keep.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Convert, ImportStoppedWhileConverting,
                         ::testing::Values(ImportStop{"INT", SIGINT, false},
                                           ImportStop{"TERM", SIGTERM, false},
                                           ImportStop{"HUP", SIGHUP, false},
                                           ImportStop{"KILLOfTheConverter", SIGKILL, true},
                                           ImportStop{"KILL", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, ConverterFailureBecomesTheMessageOfTheOpen) {
    const std::string source = copyOf("nwind.mdb", [](std::string& b) { b.resize(40000); });
    db::DBEngine engine;
    try {
        engine.OpenDatabase(source, false, false, ";PWD=");
        FAIL() << "opened";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("could not be read as an Access database: "),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace kelvane::test
