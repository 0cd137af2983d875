// Index maintenance on a Jet 4 file: N entries added to each of the five indexes of cProduct
// (a two-column primary key, three text indexes and one on the Currency price) in a copy of the
// complaint-system target file, each one after the unique check a row's save makes; then N
// whole rows added through TableWriter, which keeps the same indexes. The keys come in random
// order and in rising order (as a copy of sorted records brings them). Prints seconds,
// microseconds per row (all five indexes), the pages added and the peak memory, so that the
// cost per row can be seen to stay flat as the indexes grow.
//
//   kelvane-jet-index-bench [N ...]     (default: 10000 100000)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "jet/Catalog.h"
#include "jet/FilePages.h"
#include "jet/IndexWriter.h"
#include "jet/TableRows.h"
#include "jet/TableWriter.h"

namespace {

namespace fs = std::filesystem;
namespace jet = kelvane::jet;
using Clock = std::chrono::steady_clock;

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Result {
    double seconds = 0;
    std::uint32_t pagesAdded = 0;
};

Result Run(const fs::path& folder, std::uint32_t rows, bool rising, bool wholeRows) {
    const fs::path copy = folder / (rising ? "rising.mdb" : "random.mdb");
    fs::copy_file(fs::path(KELVANE_JET_DATA) / "complaints/complaints-target-jet4.mdb", copy,
                  fs::copy_options::overwrite_existing);
    jet::FilePages store(copy.string());
    const std::uint32_t pagesBefore = store.pageCount();
    jet::Catalog catalog(store);
    const jet::TableDef table = catalog.tableDef(*catalog.findTable("cProduct"));
    std::vector<std::unique_ptr<jet::IndexWriter>> writers;
    std::unique_ptr<jet::TableWriter> tableWriter;
    // Changed index pages held and written once, as the engine's transactions do.
    if (wholeRows) {
        tableWriter = std::make_unique<jet::TableWriter>(store, table);
        tableWriter->holdIndexPages();
    } else {
        for (const jet::RealIndexDef& index : table.realIndexes) {
            writers.push_back(std::make_unique<jet::IndexWriter>(store, table, index));
            writers.back()->holdChanges();
        }
    }

    std::vector<std::uint32_t> order(rows);
    std::iota(order.begin(), order.end(), 0u);
    if (!rising) std::shuffle(order.begin(), order.end(), std::mt19937(1));
    auto column = [&](const char* name) {
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            if (table.columns[i].name == name) return i;
        throw std::runtime_error(std::string("cProduct has no column ") + name);
    };
    const std::size_t account = column("Account"), code = column("ProdCode"),
                      group = column("ProdGrp"), price = column("Price"),
                      status = column("opstatus"), used = column("LUseDate"),
                      user = column("LastUser"), description = column("Descr");
    std::vector<jet::JetField> fields(table.columns.size());
    std::string codeText, groupText, priceText, descriptionText;

    const auto start = Clock::now();
    for (std::uint32_t n : order) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "P%07u", n);
        codeText = buf;
        std::snprintf(buf, sizeof buf, "pg%02u", n % 40);
        groupText = buf;
        std::snprintf(buf, sizeof buf, "%u.%02u00", n % 997, n % 100);
        priceText = buf;
        fields[account] = {jet::JetField::Kind::Text, 0, 0, "BENCH", {}};
        fields[code] = {jet::JetField::Kind::Text, 0, 0, codeText, {}};
        fields[group] = {jet::JetField::Kind::Text, 0, 0, groupText, {}};
        fields[price] = {jet::JetField::Kind::Text, 0, 0, priceText, {}};
        if (tableWriter) {
            descriptionText = "Product " + codeText + " of group " + groupText;
            fields[status] = {jet::JetField::Kind::Text, 0, 0, "A", {}};
            fields[used] = {jet::JetField::Kind::Text, 0, 0, "20261226", {}};
            fields[user] = {jet::JetField::Kind::Text, 0, 0, "bench", {}};
            fields[description] = {jet::JetField::Kind::Text, 0, 0, descriptionText, {}};
            tableWriter->savepoint();
            tableWriter->insert(fields);
            continue;
        }
        // The rows as a table writer would place them: about 40 to a data page.
        const jet::RowPointer row{200000 + n / 40, static_cast<std::uint8_t>(n % 40)};
        for (auto& w : writers) {
            w->savepoint();
            if (w->duplicates(fields, std::nullopt)) throw std::runtime_error("a duplicate key");
            w->add(fields, row);
        }
    }
    if (tableWriter) tableWriter->flush();
    for (auto& w : writers) w->flush();
    store.sync();
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.pagesAdded = store.pageCount() - pagesBefore;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint32_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::uint32_t>(std::stoul(argv[i])));
    if (sizes.empty()) sizes = {10000, 100000};
    const fs::path folder = fs::temp_directory_path() / ("kelvane-jet-index-bench-" +
                                                         std::to_string(::getpid()));
    fs::create_directories(folder);
    std::printf("cProduct's five indexes (Jet 4): index entries alone, then whole rows\n");
    std::printf("%10s  %-7s  %-7s  %9s  %10s  %9s  %12s\n", "rows", "what", "order",
                "seconds", "us per row", "new pages", "peak memory");
    int status = 0;
    try {
        for (bool wholeRows : {false, true})
            for (std::uint32_t n : sizes)
                for (bool rising : {false, true}) {
                    const Result r = Run(folder, n, rising, wholeRows);
                    std::printf("%10u  %-7s  %-7s  %9.2f  %10.1f  %9u  %9ld KB\n", n,
                                wholeRows ? "rows" : "entries", rising ? "rising" : "random",
                                r.seconds, r.seconds * 1e6 / n, r.pagesAdded, PeakKilobytes());
                }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane-jet-index-bench: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(folder);
    return status;
}
