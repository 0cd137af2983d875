// kelvane-check on a large Jet 4 file, beside mdb-export of all its tables: seconds and peak
// memory of each, at two file sizes, so that memory can be seen to stay flat as the file grows.
//
// No Access file of 100 MB is at hand, so one is grown from the complaint-system target file
// (made by an independent Access library): its table cProduct gets N generated rows on new
// data pages, and its five indexes (a two-column primary key, three text indexes and one on
// the Currency price) are built anew from those rows, leaf and intermediate pages, with the
// owned-page maps of the table and the indexes turned into reference maps over them. The
// grown file is checked once before it is measured: it must be clean.
//
//   kelvane-jet-check-bench [MB ...]     (default: 25 100)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "jet/Catalog.h"
#include "jet/DataPage.h"
#include "jet/IndexKey.h"
#include "jet/IndexPage.h"
#include "jet/JetFile.h"
#include "jet/RowIndexKey.h"
#include "jet/UsageMap.h"

namespace {

namespace fs = std::filesystem;
namespace jet = kelvane::jet;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kDataHeader = 14;
constexpr std::size_t kIndexEntries = 0x1E0;
constexpr std::size_t kIndexBitmap = 27;
// Entry bytes per index page, with room to spare as Access leaves it.
constexpr std::size_t kIndexFill = 3400;
// Pages one bitmap page of a reference map covers.
constexpr std::uint32_t kPagesPerBitmap = (kPage - 4) * 8;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void appendUtf16(const std::string& ascii, Bytes& out) {
    for (char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
}

// The grown file, page by page.
class Grower {
public:
    explicit Grower(const std::string& base) : bytes_(readFile(base)), file_(base) {}

    const jet::JetFile& file() const { return file_; }
    std::uint32_t pageCount() const { return static_cast<std::uint32_t>(bytes_.size() / kPage); }
    std::uint8_t* page(std::uint32_t n) { return bytes_.data() + std::size_t{n} * kPage; }
    std::uint32_t newPage() {
        bytes_.resize(bytes_.size() + kPage, 0);
        return pageCount() - 1;
    }
    // Where row `row` of page `n` lies in the grown bytes, and its length.
    std::uint8_t* row(std::uint32_t n, unsigned slot, std::size_t& length) {
        const jet::DataPage data(file_.page(n), file_.layout());
        const jet::RowExtent e = data.extent(slot);
        length = e.length();
        return page(n) + e.start;
    }
    // Turns the usage map at `reference` into a reference map of `pages` (ascending).
    void referenceMap(std::uint32_t reference, const std::vector<std::uint32_t>& pages) {
        const jet::UsageMap old = jet::ReadUsageMap(file_, reference);
        std::size_t length = 0;
        std::uint8_t* map = row(old.rowPage, old.row, length);
        std::memset(map, 0, length);
        map[0] = 0x01;
        std::vector<std::uint32_t> bitmaps;
        for (std::uint32_t p : pages) {
            const std::size_t k = p / kPagesPerBitmap;
            if (1 + 4 * (k + 1) > length) throw std::runtime_error("map row too short");
            while (bitmaps.size() <= k) bitmaps.push_back(0);
            if (bitmaps[k] == 0) {
                bitmaps[k] = newPage();
                std::uint8_t* b = page(bitmaps[k]);
                b[0] = 0x05;
                b[1] = 0x01;
                put32(map + 1 + 4 * k, bitmaps[k]);
            }
            const std::uint32_t bit = p % kPagesPerBitmap;
            page(bitmaps[k])[4 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        }
    }
    // The global map marks the pages at and beyond the old end of the file free: the new
    // pages it covers are taken.
    void takeNewPages() {
        const jet::UsageMap global = jet::ReadUsageMap(file_, 1u << 8);
        std::size_t length = 0;
        std::uint8_t* map = row(global.rowPage, global.row, length);
        if (map[0] != 0x00) return;
        const std::uint32_t start =
            map[1] | map[2] << 8 | map[3] << 16 | static_cast<std::uint32_t>(map[4]) << 24;
        for (std::uint32_t p = file_.pageCount(); p < pageCount(); ++p) {
            if (p < start || p - start >= 8 * (length - 5)) continue;
            map[5 + (p - start) / 8] &= static_cast<std::uint8_t>(~(1u << ((p - start) % 8)));
        }
    }
    void save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
    }

private:
    static Bytes readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Bytes bytes_;
    jet::JetFile file_;
};

// The entries of one index, in one buffer.
struct Entries {
    Bytes bytes;
    std::vector<std::size_t> starts;
    std::size_t size(std::size_t i) const {
        return (i + 1 < starts.size() ? starts[i + 1] : bytes.size()) - starts[i];
    }
    std::span<const std::uint8_t> at(std::size_t i) const {
        return {bytes.data() + starts[i], size(i)};
    }
};

// Writes one level of index pages over `entries` (each key + row pointer, and for a node
// level the child's page after it); returns, per page written, its page number and its last
// entry (key + row pointer).
std::vector<std::pair<std::uint32_t, Bytes>> writeLevel(Grower& g, std::uint32_t tdef, bool leaf,
                                                        const std::vector<Bytes>& entries,
                                                        std::vector<std::uint32_t>& owned) {
    std::vector<std::pair<std::uint32_t, Bytes>> pages;
    std::uint32_t previous = 0;
    std::size_t i = 0;
    while (i < entries.size()) {
        const std::uint32_t n = g.newPage();
        owned.push_back(n);
        if (previous != 0) put32(g.page(previous) + 16, n);
        std::uint8_t* p = g.page(n);
        p[0] = leaf ? 0x04 : 0x03;
        p[1] = 0x01;
        put32(p + 4, tdef);
        put32(p + 12, previous);
        p[26] = leaf ? 0 : 1;
        // A node lists its children but the last, which is its tail.
        std::size_t used = 0;
        std::size_t first = i;
        while (i < entries.size() && used + entries[i].size() <= kIndexFill) {
            used += entries[i].size();
            ++i;
        }
        if (i == first) throw std::runtime_error("an entry does not fit a page");
        std::size_t last = i;  // one past the last child on this page
        std::size_t listed = leaf || last - first == 1 ? last : last - 1;
        std::size_t at = 0;
        for (std::size_t k = first; k < listed; ++k) {
            std::memcpy(p + kIndexEntries + at, entries[k].data(), entries[k].size());
            at += entries[k].size();
            p[kIndexBitmap + at / 8] |= static_cast<std::uint8_t>(1u << (at % 8));
        }
        if (!leaf && listed < last) {
            const Bytes& tail = entries[last - 1];
            put32(p + 20, static_cast<std::uint32_t>(tail[tail.size() - 4]) << 24 |
                              tail[tail.size() - 3] << 16 | tail[tail.size() - 2] << 8 |
                              tail[tail.size() - 1]);
        }
        put16(p + 2, static_cast<std::uint32_t>(kPage - kIndexEntries - at));
        const Bytes& lastEntry = entries[last - 1];
        pages.emplace_back(n, Bytes(lastEntry.begin(), lastEntry.end() - (leaf ? 0 : 4)));
        previous = n;
    }
    return pages;
}

// Builds the tree of one index over its entries (sorted here); returns its root page.
std::uint32_t buildIndex(Grower& g, std::uint32_t tdef, Entries& e,
                         std::vector<std::uint32_t>& owned) {
    std::vector<std::size_t> order(e.starts.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return jet::CompareIndexBytes(e.at(a), e.at(b)) < 0;
    });
    std::vector<Bytes> level;
    level.reserve(order.size());
    for (std::size_t i : order) level.emplace_back(e.at(i).begin(), e.at(i).end());
    auto pages = writeLevel(g, tdef, true, level, owned);
    while (pages.size() > 1) {
        level.clear();
        for (const auto& [child, lastEntry] : pages) {
            Bytes entry = lastEntry;
            entry.resize(entry.size() + 4);
            putBe32(entry.data() + entry.size() - 4, child);
            level.push_back(std::move(entry));
        }
        pages = writeLevel(g, tdef, false, level, owned);
    }
    return pages.at(0).first;
}

// Grows the base file to about `megabytes` and writes it to `path`.
void growFile(const std::string& base, const std::string& path, std::size_t megabytes) {
    Grower g(base);
    const jet::Catalog catalog(g.file());
    const jet::CatalogEntry* entry = catalog.findTable("cProduct");
    if (!entry) throw std::runtime_error("no cProduct");
    const jet::TableDef t = catalog.tableDef(*entry);

    // About 250 bytes of file per row, the indexes included.
    const std::size_t rows = megabytes * 4200;
    std::vector<jet::RowIndexKey> keys;
    std::vector<Entries> entries(t.realIndexes.size());
    for (const auto& index : t.realIndexes) keys.emplace_back(t, index, false);

    std::vector<std::uint32_t> dataPages;
    std::uint32_t current = 0;
    std::size_t rowsOnPage = 0, rowsStart = kPage;
    std::vector<jet::JetField> fields(t.columns.size());
    std::vector<std::string> texts(t.columns.size());
    Bytes rowBytes, key;
    for (std::size_t r = 0; r < rows; ++r) {
        char code[32], group[32];
        std::snprintf(code, sizeof code, "P%07zu", r);
        std::snprintf(group, sizeof group, "G%03zu", r % 500);
        const std::string values[7] = {"BULK",
                                       " ",
                                       "01012026",
                                       "BENCH",
                                       code,
                                       group,
                                       "Product " + std::to_string(r) + " of the benchmark"};
        const std::int64_t price = static_cast<std::int64_t>(r % 10007) * 1500;
        const double launched = 40000.0 + static_cast<double>(r % 3650);

        // Count, fixed area (Price at 0, Launched at 8), the texts in UTF-16, then eod, the
        // offsets reversed, the slot count and the null mask.
        rowBytes.assign({0x09, 0x00});
        rowBytes.resize(2 + 16);
        std::memcpy(rowBytes.data() + 2, &price, 8);
        std::memcpy(rowBytes.data() + 10, &launched, 8);
        std::vector<std::uint16_t> offsets;
        for (const std::string& v : values) {
            offsets.push_back(static_cast<std::uint16_t>(rowBytes.size()));
            appendUtf16(v, rowBytes);
        }
        const std::uint16_t eod = static_cast<std::uint16_t>(rowBytes.size());
        rowBytes.push_back(static_cast<std::uint8_t>(eod));
        rowBytes.push_back(static_cast<std::uint8_t>(eod >> 8));
        for (std::size_t k = offsets.size(); k-- > 0;) {
            rowBytes.push_back(static_cast<std::uint8_t>(offsets[k]));
            rowBytes.push_back(static_cast<std::uint8_t>(offsets[k] >> 8));
        }
        rowBytes.insert(rowBytes.end(), {0x07, 0x00, 0xFF, 0x01});

        const std::size_t need = rowBytes.size() + 2;
        if (current == 0 || rowsStart - (kDataHeader + 2 * rowsOnPage) < need ||
            rowsOnPage == 255) {
            current = g.newPage();
            dataPages.push_back(current);
            std::uint8_t* p = g.page(current);
            p[0] = p[1] = 0x01;
            put32(p + 4, t.page);
            rowsOnPage = 0;
            rowsStart = kPage;
        }
        std::uint8_t* p = g.page(current);
        rowsStart -= rowBytes.size();
        std::memcpy(p + rowsStart, rowBytes.data(), rowBytes.size());
        put16(p + kDataHeader + 2 * rowsOnPage, static_cast<std::uint32_t>(rowsStart));
        ++rowsOnPage;
        put16(p + 12, static_cast<std::uint32_t>(rowsOnPage));
        put16(p + 2, static_cast<std::uint32_t>(rowsStart - kDataHeader - 2 * rowsOnPage));

        // The row's fields as the reader hands them out, to key every index.
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            const jet::ColumnDef& col = t.columns[c];
            jet::JetField& f = fields[c];
            f = {};
            if (col.type == jet::JetType::Text) {
                texts[c] = values[col.variableIndex];
                f.kind = jet::JetField::Kind::Text;
                f.bytes = texts[c];
            } else {
                f.kind = jet::JetField::Kind::Real;
                f.stored = {rowBytes.data() + 2 + col.fixedOffset, 8};
            }
        }
        const jet::RowPointer id{current, static_cast<std::uint8_t>(rowsOnPage - 1)};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].make(fields, key) != jet::KeyFault::None)
                throw std::runtime_error("a key cannot be made");
            jet::AppendRowPointer(id.page, id.row, key);
            entries[i].starts.push_back(entries[i].bytes.size());
            entries[i].bytes.insert(entries[i].bytes.end(), key.begin(), key.end());
        }
    }
    g.referenceMap(t.ownedMap, dataPages);

    // The definition: row count and each index's new root.
    put32(g.page(t.page) + 16, static_cast<std::uint32_t>(rows));
    for (std::size_t i = 0; i < t.realIndexes.size(); ++i) {
        const auto& index = t.realIndexes[i];
        std::vector<std::uint32_t> owned;
        const std::uint32_t root = buildIndex(g, t.page, entries[i], owned);
        Bytes().swap(entries[i].bytes);
        // New pages move the bytes: the definition is looked up again.
        std::uint8_t* tdef = g.page(t.page);
        std::uint8_t pattern[8];
        put32(pattern, index.ownedMap);
        put32(pattern + 4, index.rootPage);
        std::uint8_t* block = std::search(tdef, tdef + kPage, pattern, pattern + 8);
        if (block == tdef + kPage) throw std::runtime_error("index block not found");
        put32(block + 4, root);
        g.referenceMap(index.ownedMap, owned);
    }
    g.takeNewPages();
    g.save(path);
}

struct Result {
    double seconds = 0;
    long peakKiB = 0;
    int status = 0;
};

// Runs a program to its end with its output to `out` (or thrown away); seconds and peak memory.
Result run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* f = std::freopen(out.c_str(), "w", stdout);
        (void)f;
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.peakKiB = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> tablesOf(const std::string& path, const fs::path& dir) {
    const std::string list = (dir / "tables.txt").string();
    if (run({"mdb-tables", "-1", path}, list).status != 0)
        throw std::runtime_error("mdb-tables failed");
    std::ifstream in(list);
    std::vector<std::string> tables;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) tables.push_back(line);
    return tables;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {25, 100};
    const fs::path dir =
        fs::temp_directory_path() / ("kelvane-jet-check-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    int failed = 0;
    try {
        std::printf("kelvane-check of a grown Jet 4 file, beside mdb-export of all its tables\n");
        std::printf("%8s %10s %12s %10s %12s %10s %8s\n", "file MB", "rows", "check s", "check MiB",
                    "export s", "export MiB", "ratio");
        for (std::size_t mb : sizes) {
            const std::string path = (dir / ("grown-" + std::to_string(mb) + ".mdb")).string();
            // Grown in a child process, so that the memory it takes is not counted in the
            // peaks of the programs measured (a forked child starts with its parent's pages).
            std::fflush(stdout);
            const pid_t grower = fork();
            if (grower == 0) {
                try {
                    growFile(KELVANE_JET_DATA "/complaints/complaints-target-jet4.mdb", path, mb);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "kelvane-jet-check-bench: %s\n", e.what());
                    _exit(1);
                }
                _exit(0);
            }
            int grown = 0;
            waitpid(grower, &grown, 0);
            if (!WIFEXITED(grown) || WEXITSTATUS(grown) != 0)
                throw std::runtime_error("the file could not be grown");
            const double fileMb = static_cast<double>(fs::file_size(path)) / (1 << 20);
            const std::string report = (dir / "report.txt").string();
            if (run({KELVANE_CHECK_EXE, path}, report).status != 0) {
                std::printf("the grown file is not clean:\n");
                std::ifstream in(report);
                std::string line;
                for (int n = 0; n < 30 && std::getline(in, line); ++n)
                    std::printf("  %s\n", line.c_str());
                failed = 1;
                continue;
            }
            const Result check = run({KELVANE_CHECK_EXE, path});
            Result exported;
            for (const std::string& table : tablesOf(path, dir)) {
                const Result r = run({"mdb-export", path, table});
                if (r.status != 0) throw std::runtime_error("mdb-export failed on " + table);
                exported.seconds += r.seconds;
                exported.peakKiB = std::max(exported.peakKiB, r.peakKiB);
            }
            std::printf("%8.1f %10zu %12.2f %10.1f %12.2f %10.1f %8.2f\n", fileMb, mb * 4200,
                        check.seconds, check.peakKiB / 1024.0, exported.seconds,
                        exported.peakKiB / 1024.0, exported.seconds / check.seconds);
            fs::remove(path);
        }
        std::printf(
            "ratio: mdb-export's seconds over kelvane-check's (above 1: the check is "
            "faster)\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane-jet-check-bench: %s\n", e.what());
        failed = 1;
    }
    fs::remove_all(dir);
    return failed;
}
