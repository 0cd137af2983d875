// A table writer that holds its indexes' changed pages, as the engine's transactions use it:
// rows saved one by one, each after a savepoint, some saves undone after many changes (splits,
// new pages, pages let go by the cache while they held changes), the rest written once at the
// end. The file is then whole as kelvane-check sees it and holds exactly the rows kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check/CheckJetFile.h"
#include "db/jet/JournaledPages.h"
#include "jet/Catalog.h"
#include "jet/FilePages.h"
#include "jet/JetFiles.h"
#include "jet/TableRows.h"
#include "jet/TableWriter.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

using db::detail::JournaledPages;
using jet::JetField;

std::unique_ptr<JournaledPages> Journaled(const std::string& path) {
    return std::make_unique<JournaledPages>(
        path, [path] { return std::make_unique<jet::FilePages>(path); },
        [](jet::PageStore& s) { static_cast<jet::FilePages&>(s).sync(); });
}

// The fields of product `n` of cProduct: its code, group and price put each key in another
// place of its index.
class Product {
public:
    explicit Product(const jet::TableDef& table) : fields_(table.columns.size()) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) at_[table.columns[i].name] = i;
    }
    std::span<const JetField> fields(std::uint32_t n) {
        code_ = Code(n);
        group_ = "grp" + std::to_string(n % 40);
        price_ = std::to_string(n % 997) + "." + std::to_string(n % 100);
        description_ = "Product " + code_ + std::string(n % 29, '-');
        set("Account", "HELD");
        set("ProdCode", code_);
        set("ProdGrp", group_);
        set("Price", price_);
        set("opstatus", " ");
        set("LUseDate", "26122026");
        set("LastUser", "TEST");
        set("Descr", description_);
        return fields_;
    }
    static std::string Code(std::uint32_t n) { return "P" + std::to_string(1000000 + n); }

private:
    // The field refers to `text`, which outlives it: a literal or a member.
    void set(const std::string& column, std::string_view text) {
        fields_.at(at_.at(column)) = {JetField::Kind::Text, 0, 0, text, {}};
    }
    std::map<std::string, std::size_t> at_;
    std::vector<JetField> fields_;
    std::string code_, group_, price_, description_;
};

std::string Faults(const check::CheckReport& report) {
    std::string text;
    for (const auto& f : report.faults) text += f + "\n";
    return text;
}

struct HeldCase {
    const char* name;
    bool rising;
    // Rows saved one by one, then saves undone (one of a row, one of `undone` rows, one of a
    // row, each followed by a row kept), then more rows.
    std::uint32_t kept;
    std::uint32_t undone;
    std::uint32_t after;
};

class HeldIndexPagesTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldIndexPagesTest, UndoneSavesLeaveNothingAndTheRestIsWrittenOnce) {
    const HeldCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("target.mdb");
    std::filesystem::copy_file(JetDataFile("complaints/complaints-target-jet4.mdb"), path);

    const std::uint32_t total = c.kept + c.undone + c.after + 5;
    std::vector<std::uint32_t> order(total);
    std::iota(order.begin(), order.end(), 0u);
    if (!c.rising) std::shuffle(order.begin(), order.end(), std::mt19937(11));
    std::set<std::string> expected;
    {
        auto store = Journaled(path);
        jet::Catalog catalog(*store);
        const jet::TableDef table = catalog.tableDef(*catalog.findTable("cProduct"));
        Product product(table);
        store->begin();
        auto writer = std::make_unique<jet::TableWriter>(*store, table);
        writer->holdIndexPages();
        std::size_t next = 0;
        auto save = [&](std::uint32_t n) {
            writer->savepoint();
            store->savepoint();
            writer->insert(product.fields(n));
        };
        for (; next < c.kept; ++next) {
            save(order[next]);
            expected.insert(Product::Code(order[next]));
        }
        // Saves that fail after their changes: one row's (its pages changed once each) and
        // many rows' (pages split, added and changed again). The writer's pages and the
        // store's go back, the pages held from the saves before go to the store, and the
        // writer is made again, as the engine does it.
        auto undone = [&](std::uint32_t rows) {
            writer->savepoint();
            store->savepoint();
            for (std::uint32_t i = 0; i < rows; ++i, ++next)
                writer->insert(product.fields(order[next]));
            writer->undo();
            store->undoSavepoint();
            writer->flush();
            const jet::TableDef again = catalog.tableDef(*catalog.findTable("cProduct"));
            writer = std::make_unique<jet::TableWriter>(*store, again);
            writer->holdIndexPages();
            // A row saved after it, so that the next failed save finds pages held again.
            save(order[next]);
            expected.insert(Product::Code(order[next]));
            ++next;
        };
        undone(1);
        undone(c.undone);
        undone(1);
        for (; next < total; ++next) {
            save(order[next]);
            expected.insert(Product::Code(order[next]));
        }
        writer->flush();
        store->commit();
    }

    const check::CheckReport report = check::CheckJetFile(path, /*exact=*/true);
    EXPECT_FALSE(report.damaged()) << Faults(report);
    jet::FilePages file(path);
    jet::Catalog catalog(file);
    const jet::TableDef table = catalog.tableDef(*catalog.findTable("cProduct"));
    std::size_t code = 0, account = 0;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].name == "ProdCode") code = i;
        if (table.columns[i].name == "Account") account = i;
    }
    std::set<std::string> held;
    jet::TableRows(file, table).forEach([&](jet::RowPointer, std::span<const JetField> f) {
        if (f[account].bytes == "HELD") held.insert(std::string(f[code].bytes));
    });
    EXPECT_EQ(held, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, HeldIndexPagesTest,
    ::testing::Values(
        // Few rows: every page stays in the writers' caches.
        HeldCase{"FewRising", true, 300, 200, 300},
        // Enough rows in random places that the caches let go of pages holding changes, and
        // that the undone save splits pages the saves before it had changed.
        HeldCase{"ManyRandom", false, 9000, 3000, 3000},
        HeldCase{"ManyRising", true, 9000, 3000, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::test
