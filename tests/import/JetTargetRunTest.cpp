// A run into an Access (Jet 4) file written in place is the run into its converted copy: the
// same questions, records and audit log, and afterwards the Access file is whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImportFixture.h"
#include "check/CheckJetFile.h"
#include "db/DBEngine.h"
#include "db/TableDefs.h"
#include "jet/Catalog.h"
#include "jet/JetFile.h"
#include "jet/JetFiles.h"
#include "jet/UsageMap.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kSourceFile = "complaints/complaints-source-jet4.mdb";
const std::string kTargetFile = "complaints/complaints-target-jet4.mdb";

enum class Source { Access, Kelvane };
enum class Target { AccessInPlace, ConvertedCopy };

struct Ran {
    RunOutcome outcome = RunOutcome::Refused;
    std::vector<std::string> messages;
    std::string log;
    // Every table of the target after the run: its rows as texts, in the order the file holds
    // them.
    std::map<std::string, TextRows> tables;
    friend bool operator==(const Ran&, const Ran&) = default;
};

void PrintTo(const Ran& r, std::ostream* out) {
    *out << "outcome " << static_cast<int>(r.outcome) << "\n";
    for (const auto& m : r.messages) *out << "message: " << m << "\n";
    *out << r.log;
    for (const auto& [name, rows] : r.tables) *out << name << ": " << rows.size() << " rows\n";
}

TextRows RowsOf(db::Database& db, const std::string& sql) {
    db::Recordset rs = db.OpenRecordset(sql);
    TextRows out;
    if (rs.RecordCount() > 0) rs.MoveFirst();
    for (; !rs.Eof(); rs.MoveNext()) {
        std::vector<std::string> row;
        for (int i = 0; i < rs.Fields().Count(); ++i) {
            const db::Value v = rs.Fields(i).GetValue();
            row.push_back(v.isNull() ? "<null>" : v.toText());
        }
        out.push_back(std::move(row));
    }
    return out;
}

TextRows AllRows(db::Database& db, const std::string& table) {
    return RowsOf(db, "select * from " + table);
}

struct RunCase {
    const char* name;
    Source source;
    std::string sourceAccount;
    std::string targetAccount;
    bool update;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

// One run of the case into the target kind given; the target's path is kept in `targetPath`.
// `prepare`, when given, changes the source or the target before the run opens them.
Ran RunInto(const RunCase& c, Target target, ImportFixture& f,
            const std::function<void(ImportFixture&)>& prepare = {}) {
    if (c.source == Source::Access)
        fs::copy_file(JetDataFile(kSourceFile), f.sourcePath);
    else
        db::DBEngine::ConvertInChildProcess(JetDataFile(kSourceFile), f.sourcePath, "");
    if (target == Target::AccessInPlace)
        fs::copy_file(JetDataFile(kTargetFile), f.targetPath);
    else
        db::DBEngine::ConvertInChildProcess(JetDataFile(kTargetFile), f.targetPath, "");
    if (prepare) prepare(f);

    f.state.engine.emplace();
    f.state.dbSource.emplace(
        f.state.engine->OpenDatabase(db::DatabaseName::Parse(f.sourcePath), false, false, ";PWD="));
    f.state.dbTarget.emplace(f.state.engine->OpenDatabase(
        db::DatabaseName::Parse(f.targetPath), false, false, ";PWD=", db::AccessOpen::InPlace));
    f.state.impFilePath = f.dir.path().string() + "/";
    f.state.gDBOpen = true;
    f.choose(c.sourceAccount, c.targetAccount, "TUSER1");
    for (Control box :
         {Control::chkProducts, Control::chkCOmpType, Control::chkCompGroup, Control::chkManu,
          Control::chkSource, Control::chkPurchase, Control::chkActions})
        f.controls.tick(box);
    f.controls.tick(Control::chkTargetUpdate, c.update);

    Ran ran;
    ran.outcome = f.run();
    ran.messages = f.controls.messageTexts();
    // A run refused before it starts leaves no log.
    if (fs::exists(f.logPath())) ran.log = f.log();
    f.state.dbSource->Close();
    f.state.dbTarget->Close();
    f.state.dbSource.reset();
    f.state.dbTarget.reset();

    // Read back by the converter's reading of the file, apart from the engine that wrote it.
    db::Database written = db::DBEngine().OpenDatabase(f.targetPath, false, true, ";PWD=");
    db::TableDefList& tables = written.TableDefs();
    for (int i = 0; i < tables.Count(); ++i)
        ran.tables[tables.Item(i).Name()] = AllRows(written, tables.Item(i).Name());
    return ran;
}

class JetTargetRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(JetTargetRunTest, IsTheRunIntoTheConvertedCopy) {
    const RunCase& c = GetParam();
    ImportFixture inPlace;
    ImportFixture converted;
    const Ran jet = RunInto(c, Target::AccessInPlace, inPlace);
    const Ran kelvane = RunInto(c, Target::ConvertedCopy, converted);
    EXPECT_EQ(jet.outcome, RunOutcome::Completed);
    EXPECT_EQ(jet, kelvane);

    const check::CheckReport report = check::CheckJetFile(inPlace.targetPath, true);
    EXPECT_FALSE(report.damaged());
    for (const auto& fault : report.faults) ADD_FAILURE() << fault;
    EXPECT_FALSE(fs::exists(inPlace.dir.file("target.ldb")));
    EXPECT_FALSE(fs::exists(inPlace.targetPath + "-journal"));
}

// In plain mode into the live ACME, the source's "Crème" meets the target's own "CRÈME" in
// cProdgrp's primary key: the save is refused before anything of it is written, as the
// Kelvane file refuses it, and the run fails there with what was saved before it kept. Only
// the engine's words for the refusal differ.
TEST(JetTargetRunTest, ADuplicateKeyFailsTheTableAsOnAKelvaneFile) {
    const RunCase c{"live account, plain", Source::Access, "ACME", "ACME", false};
    ImportFixture inPlace;
    ImportFixture converted;
    Ran jet = RunInto(c, Target::AccessInPlace, inPlace);
    Ran kelvane = RunInto(c, Target::ConvertedCopy, converted);
    EXPECT_EQ(jet.outcome, RunOutcome::CancelledByFailure);
    const std::string accessWords =
        "The changes you requested to the table were not successful because they would create "
        "duplicate values in the index, primary key, or relationship.";
    EXPECT_NE(jet.log.find("Error Occured: " + accessWords), std::string::npos) << jet.log;
    auto wordsOf = [](std::string& log) {
        const std::size_t at = log.find("Error Occured: ");
        ASSERT_NE(at, std::string::npos);
        log.erase(at, log.find(kRunStamp, at) - at);
    };
    wordsOf(jet.log);
    wordsOf(kelvane.log);
    EXPECT_EQ(jet, kelvane);
    const check::CheckReport report = check::CheckJetFile(inPlace.targetPath, true);
    for (const auto& fault : report.faults) ADD_FAILURE() << fault;
}

// The first leaf page of a table's first real index in the Access file at `path`.
std::uint32_t FirstLeafOf(const std::string& path, const std::string& tableName) {
    const jet::JetFile file(path);
    const jet::Catalog catalog(file);
    const jet::CatalogEntry* entry = catalog.findTable(tableName);
    if (!entry) throw std::runtime_error("no table " + tableName);
    const jet::TableDef table = catalog.tableDef(*entry);
    for (std::uint32_t page : jet::ReadUsageMap(file, table.realIndexes.at(0).ownedMap).pages)
        if (file.page(page).type() == jet::PageType::IndexLeaf) return page;
    throw std::runtime_error("no leaf page in an index of " + tableName);
}

// A target whose index does not match its table is refused before anything is written to
// it or logged, as a Kelvane file whose index is damaged is: a run adding rows through such
// an index could store a key twice.
TEST(JetTargetRunTest, ATargetWithADamagedIndexIsRefusedBeforeTheRunWrites) {
    const RunCase c{"new account", Source::Access, "BRIGHT", "NEWACC", false};
    for (const std::string table : {"cProduct", "cManufac"}) {
        SCOPED_TRACE(table);
        ImportFixture f;
        std::string planted;
        const Ran ran = RunInto(c, Target::AccessInPlace, f, [&](ImportFixture& placed) {
            const std::uint32_t leaf = FirstLeafOf(placed.targetPath, table);
            std::string bytes = ReadFileBytes(placed.targetPath);
            // A byte of the first entry's key: the entry no longer holds its row's key.
            bytes[std::size_t{leaf} * 4096 + 0x1E0 + 1] ^= 0x01;
            WriteFileBytes(placed.targetPath, bytes);
            planted = bytes;
        });
        EXPECT_EQ(ran.outcome, RunOutcome::CancelledByFailure);
        ASSERT_FALSE(ran.messages.empty());
        const std::string& said = ran.messages.back();
        EXPECT_EQ(said.rfind("Cannot prepare the databases for the import: ", 0), 0u) << said;
        EXPECT_NE(said.find("is damaged: index '"), std::string::npos) << said;
        EXPECT_NE(said.find("of table '" + table + "'"), std::string::npos) << said;
        EXPECT_TRUE(ReadFileBytes(f.targetPath) == planted) << "the target was written";
        EXPECT_FALSE(fs::exists(f.logPath()));
        EXPECT_FALSE(fs::exists(f.dir.file("target.ldb")));
        EXPECT_FALSE(fs::exists(f.targetPath + "-journal"));
    }
}

// 100,000 more products of one account, made in the source by SQL, copied into the Access
// target's cProduct: its five indexes grow intermediate pages that split and a root that
// grows, its maps outgrow their place, and afterwards the file is whole and holds every
// record.
TEST(JetTargetRunTest, ALargeTableIsCopiedWhole) {
    const RunCase c{"from a Kelvane file, new account", Source::Kelvane, "BULK", "BULK2", false};
    ImportFixture f;
    const Ran ran = RunInto(c, Target::AccessInPlace, f, [](ImportFixture& placed) {
        ExecSql(placed.sourcePath,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                "INSERT INTO cProduct (Account, opstatus, LUseDate, LastUser, ProdCode, ProdGrp, "
                "Descr, Price, Launched) "
                "SELECT p.Account, p.opstatus, p.LUseDate, p.LastUser, printf('Z%06d', "
                "(i * 7919) % 100000), p.ProdGrp, printf('Product %d of a long run', i), "
                "p.Price, p.Launched FROM n, "
                "(SELECT * FROM cProduct WHERE Account = 'BULK' LIMIT 1) AS p;");
    });
    EXPECT_EQ(ran.outcome, RunOutcome::Completed);
    const check::CheckReport report = check::CheckJetFile(f.targetPath, false);
    for (const auto& fault : report.faults) ADD_FAILURE() << fault;
    {
        // What the test is there for: intermediate pages split under a grown root, and a map
        // kept by reference pages.
        const jet::JetFile file(f.targetPath);
        const jet::Catalog catalog(file);
        const jet::TableDef table = catalog.tableDef(*catalog.findTable("cProduct"));
        std::size_t intermediate = 0;
        bool promoted =
            jet::ReadUsageMap(file, table.ownedMap).kind == jet::UsageMap::Kind::Reference;
        for (const jet::RealIndexDef& index : table.realIndexes) {
            const jet::UsageMap owned = jet::ReadUsageMap(file, index.ownedMap);
            promoted = promoted || owned.kind == jet::UsageMap::Kind::Reference;
            std::size_t nodes = 0;
            for (std::uint32_t page : owned.pages)
                nodes += file.page(page).type() == jet::PageType::IndexNode;
            intermediate = std::max(intermediate, nodes);
        }
        EXPECT_GE(intermediate, 3u);
        EXPECT_TRUE(promoted);
    }

    db::Database source = db::DBEngine().OpenDatabase(f.sourcePath, false, true, ";PWD=");
    db::Database target = db::DBEngine().OpenDatabase(f.targetPath, false, true, ";PWD=");
    const std::string products = "select ProdCode, Descr from cProduct where Account = ";
    const TextRows sent = RowsOf(source, products + "'BULK' order by ProdCode");
    const TextRows held = RowsOf(target, products + "'BULK2' order by ProdCode");
    EXPECT_GT(sent.size(), 100000u);
    EXPECT_TRUE(held == sent) << held.size() << " records held of " << sent.size();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, JetTargetRunTest,
    ::testing::Values(
        RunCase{"live account, update", Source::Access, "ACME", "ACME", true},
        RunCase{"revived account, accented keys", Source::Access, "Café Noir", "café noir", false},
        RunCase{"revived account, update", Source::Access, "Café Noir", "CAFÉ NOIR", true},
        RunCase{"new account", Source::Access, "BRIGHT", "NEWACC", false},
        RunCase{"from a Kelvane file, live, update", Source::Kelvane, "ACME", "ACME", true},
        RunCase{"from a Kelvane file, new account", Source::Kelvane, "BULK", "BULK2", false}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace kelvane::test
