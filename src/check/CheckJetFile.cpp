/*
 * Takes an Access file apart table by table and writes down, as lines of text in a CheckReport,
 * whatever does not add up. CheckJetFile opens the file and its catalog, then hands the catalog's
 * own table and the others it can read to checkTable. One PageOwners serves the whole run, because
 * a page claimed twice shows only when the claims of all tables, indexes and long-value columns
 * meet in one place. Within a table the rows are read first and fed to the index checks on the
 * way, and only then are the indexes judged. Once the catalog is open, a ReadError caught here
 * becomes a fault and the check goes on.
 */
#include "CheckJetFile.h"

#include <map>
#include <memory>
#include <optional>

#include "jet/Catalog.h"
#include "jet/DataPage.h"
#include "jet/IndexCheck.h"
#include "jet/JetFile.h"
#include "jet/ReadError.h"
#include "jet/TableRows.h"
#include "jet/UsageMap.h"

namespace kelvane::check {

namespace {

// The global usage map is row 0 of page 1; its set bits are the free pages.
constexpr std::uint32_t kGlobalMap = 1u << 8;

std::string quotedName(const std::string& name) { return "'" + name + "'"; }

// Whatever is not Jet3 is called Jet 4 here, which relies on CheckJetFile turning Ace files away
// before it asks for the name.
std::string formatName(const jet::JetFile& file) {
    const std::string pages = std::to_string(file.pageCount()) + " pages of " +
                              std::to_string(file.pageSize()) + " bytes";
    return file.header().format == jet::JetFormat::Jet3
               ? "Access 97 database (Jet 3), " + pages
               : "Access 2000-2003 database (Jet 4), " + pages;
}

// The logical names of a real index, for messages.
std::string indexName(const jet::TableDef& table, const jet::RealIndexDef& index) {
    // Several logical indexes can share one real index, so all their names are joined, as in
    // "Table 'T', index 'A', 'B'". With no logical index pointing at it, position 2 gives "index
    // number 2".
    std::string names;
    for (const jet::LogicalIndexDef& l : table.indexes) {
        if (l.realIndex != index.position) continue;
        if (!names.empty()) names += ", ";
        names += quotedName(l.name);
    }
    if (names.empty()) names = "number " + std::to_string(index.position);
    return "Table " + quotedName(table.name) + ", index " + names;
}

// Who owns each page, from the usage maps of every table, index and long-value column.
class PageOwners {
public:
    // Every page starts at -1, claimed by nobody, and own() fills in the claims.
    PageOwners(const jet::JetFile& file, std::vector<std::string>& faults)
        : file_(file), faults_(faults), owner_(file.pageCount(), -1) {
        try {
            // A map reference carries the row in its low eight bits and the page above them, so 1
            // << 8 = 256 means page 1, row 0. If the read fails, free_ stays empty and own() skips
            // the test for pages both owned and free.
            free_ = jet::ReadUsageMap(file, kGlobalMap);
        } catch (const jet::ReadError& e) {
            faults_.push_back(std::string("The file's map of free pages cannot be read: ") +
                              e.what());
        }
    }

    // Reads the map `reference` of `who`; the pages it owns, or nothing when it cannot be
    // read (a fault then).
    std::optional<jet::UsageMap> own(std::uint32_t reference, const std::string& who) {
        // Zero stands for no map. Nothing is claimed and no fault is noted, so checkTable can ask
        // for every column, long values or not.
        if (reference == 0) return std::nullopt;
        std::optional<jet::UsageMap> map;
        try {
            map = jet::ReadUsageMap(file_, reference);
        } catch (const jet::ReadError& e) {
            faults_.push_back(who + ": its map of owned pages cannot be read: " + e.what());
            return std::nullopt;
        }
        // Two columns may name one map; it owns its pages once.
        if (!references_.emplace(reference, who).second) return map;
        // The position that `who` is about to take in owners_. owner_ stores this number for each
        // page instead of a copy of the name.
        const int me = static_cast<int>(owners_.size());
        owners_.push_back(who);
        for (std::uint32_t page : map->pages) {
            // A map can name pages past the end of the file, for which owner_ has no entry.
            if (page >= owner_.size()) continue;
            // The first claim stands: a later claimant is reported against it but does not replace
            // it.
            if (owner_[page] >= 0) {
                // The counter goes up even when the line is no longer written, since finish()
                // needs the full total. With 23 such pages, 20 are listed and twice_ ends at 23.
                if (twice_++ < kMaxPageFaults)
                    faults_.push_back("Page " + std::to_string(page) + " is owned twice: by " +
                                      lower(owners_[static_cast<std::size_t>(owner_[page])]) +
                                      " and by " + lower(who));
            } else {
                owner_[page] = me;
            }
            // The order of the tests matters: ownedFree_ may only go up once the page is known to
            // be in the free map.
            if (free_ && free_->contains(page) && ownedFree_++ < kMaxPageFaults)
                faults_.push_back("Page " + std::to_string(page) + " is owned by " + lower(who) +
                                  " and listed as free");
        }
        return map;
    }

    // Counts the faults left unlisted.
    void finish() {
        // Call this once, after the last own(), because the totals are not final before. A twice_
        // of 23 gives "And 3 more"; exactly 20 adds no line.
        if (twice_ > kMaxPageFaults)
            faults_.push_back("And " + std::to_string(twice_ - kMaxPageFaults) +
                              " more pages owned twice");
        if (ownedFree_ > kMaxPageFaults)
            faults_.push_back("And " + std::to_string(ownedFree_ - kMaxPageFaults) +
                              " more pages owned and listed as free");
    }

private:
    // Page faults of one kind listed before the rest are only counted.
    static constexpr std::size_t kMaxPageFaults = 20;

    // Owner names start with a capital because they open a fault line. Inside a sentence "Table
    // 'T'" has to read "table 'T'"; only the first letter changes, and only if it is A to Z, where
    // adding 32 gives the small letter in ASCII.
    static std::string lower(std::string who) {
        if (!who.empty() && who[0] >= 'A' && who[0] <= 'Z') who[0] = static_cast<char>(who[0] + 32);
        return who;
    }

    // Held by reference, as is the fault list, so both must outlive this object.
    const jet::JetFile& file_;
    // The report's own list, to which checkTable also adds, so faults stand in the order they were
    // found.
    std::vector<std::string>& faults_;
    // Empty when the map of free pages could not be read.
    std::optional<jet::UsageMap> free_;
    // Indexed by page number: -1 for unclaimed, otherwise a position in owners_.
    std::vector<int> owner_;
    std::vector<std::string> owners_;
    // The maps already claimed, by reference; a second request for one gets its pages back without
    // claiming them again.
    std::map<std::uint32_t, std::string> references_;
    std::size_t twice_ = 0;
    std::size_t ownedFree_ = 0;
};

// Faults of one kind listed per table before the rest are only counted.
constexpr std::size_t kMaxRowFaults = 20;

// The data pages of a table and its rows: page kind and owner, row offsets, free-space
// counts, and every live row read through its slot (a moved row through its pointer), handed
// to `row`. Returns the rows read.
template <class RowFn>
std::uint64_t checkDataPages(const jet::JetFile& file, const jet::TableDef& table,
                             const jet::UsageMap& owned, jet::TableRows& rows,
                             std::vector<std::string>& faults, RowFn&& row) {
    const std::string who = "Table " + quotedName(table.name);
    // The bytes in front of the row offsets, which differ between Jet 3 and Jet 4 pages.
    const std::size_t header = file.layout().jet3 ? 10 : 14;
    std::uint64_t found = 0;
    // Counted over the whole table, not per page, so the limit of listed rows holds for the table.
    std::size_t unreadable = 0;
    for (std::uint32_t number : owned.pages) {
        const std::string where = who + ", data page " + std::to_string(number);
        // Each page has its own try, so one that cannot be read costs a fault and the next page is
        // still checked.
        try {
            const jet::Page page = file.page(number);
            if (page.type() != jet::PageType::Data) {
                faults.push_back(where + ": the table owns it, but it is no data page");
                continue;
            }
            const jet::DataPage data(page, file.layout());
            // A data page records the page of its table's definition, which must be the table
            // whose map led here.
            if (data.owner() != table.page) {
                faults.push_back(where +
                                 ": the table owns it, but it belongs to the table at page " +
                                 std::to_string(data.owner()));
                continue;
            }
            std::size_t used = 0;
            bool offsetsRight = true;
            std::vector<std::uint8_t> liveSlots;
            for (unsigned slot = 0; slot < data.rowCount(); ++slot) {
                try {
                    const jet::RowExtent e = data.extent(slot);
                    // Deleted slots and those marked notHeader still take up room on the page, so
                    // their length counts towards the space used although they are not read as
                    // rows.
                    used += e.length();
                    if (!e.deleted() && !e.notHeader())
                        liveSlots.push_back(static_cast<std::uint8_t>(slot));
                } catch (const jet::ReadError& error) {
                    faults.push_back(where + ": the offset of row " + std::to_string(slot) +
                                     " is wrong: " + error.what());
                    offsetsRight = false;
                    break;
                }
            }
            // With one offset wrong the used space is incomplete and the slots cannot be relied
            // on. The whole page is left, and its rows are missing from the count that checkTable
            // compares.
            if (!offsetsRight) continue;
            // What remains after the header, two bytes of offset per slot and the rows themselves.
            // On a Jet 4 page of 4096 bytes with 3 slots and 300 bytes of rows: 4096 - 14 - 6 -
            // 300 = 3776.
            const std::size_t expected = file.pageSize() - header - 2 * data.rowCount() - used;
            if (data.freeSpace() != expected)
                faults.push_back(where + ": its free-space count is " +
                                 std::to_string(data.freeSpace()) + ", its rows leave " +
                                 std::to_string(expected));
            for (std::uint8_t slot : liveSlots) {
                const jet::RowPointer id{number, slot};
                try {
                    const auto fields = rows.read(id);
                    // A row counts only once its fields have been read, so unreadable rows also
                    // show up as a difference from the recorded count.
                    ++found;
                    row(id, fields);
                } catch (const jet::ReadError& error) {
                    if (unreadable++ < kMaxRowFaults)
                        faults.push_back(where + ": row " + std::to_string(slot) +
                                         " cannot be read: " + error.what());
                }
            }
        } catch (const jet::ReadError& e) {
            faults.push_back(where + ": " + e.what());
        }
    }
    if (unreadable > kMaxRowFaults)
        faults.push_back(who + ": and " + std::to_string(unreadable - kMaxRowFaults) +
                         " more rows that cannot be read");
    return found;
}

// The pages of a Memo or OLE column's long values: data pages marked as such, with right row
// offsets and free-space counts.
void checkLongValuePages(const jet::JetFile& file, const std::string& who,
                         const jet::UsageMap& owned, std::vector<std::string>& faults) {
    const std::size_t header = file.layout().jet3 ? 10 : 14;
    for (std::uint32_t number : owned.pages) {
        const std::string where = who + ", page " + std::to_string(number);
        try {
            const jet::Page page = file.page(number);
            if (page.type() != jet::PageType::Data) {
                faults.push_back(where + ": the column owns it, but it is no data page");
                continue;
            }
            const jet::DataPage data(page, file.layout());
            // Long-value pages are recognised by this mark, not by the definition page of a table
            // as in checkDataPages.
            if (!data.longValuePage()) {
                faults.push_back(where + ": the column owns it, but it holds no long values");
                continue;
            }
            std::size_t used = 0;
            // No try around the single slot here: the first wrong offset ends the page with one
            // fault, which is enough because no rows are read from it afterwards.
            for (unsigned slot = 0; slot < data.rowCount(); ++slot)
                used += data.extent(slot).length();
            const std::size_t expected = file.pageSize() - header - 2 * data.rowCount() - used;
            if (data.freeSpace() != expected)
                faults.push_back(where + ": its free-space count is " +
                                 std::to_string(data.freeSpace()) + ", its rows leave " +
                                 std::to_string(expected));
        } catch (const jet::ReadError& e) {
            faults.push_back(where + ": its row offsets are wrong: " + std::string(e.what()));
        }
    }
}

// One table: its pages, its rows against the count its definition records, its indexes.
void checkTable(const jet::JetFile& file, const jet::TableDef& table, bool systemTable,
                PageOwners& owners, bool exact, CheckReport& report) {
    const std::string who = "Table " + quotedName(table.name);
    TableSummary summary;
    summary.name = table.name;
    summary.storedRows = table.rowCount;
    summary.indexes = table.indexes.size();

    const auto owned = owners.own(table.ownedMap, who);
    // When two columns name the same map, own() returns it for both, and its pages are checked
    // under each column's name.
    for (const jet::ColumnDef& c : table.columns) {
        const std::string values = "The long values of column " + quotedName(c.name) +
                                   " of table " + quotedName(table.name);
        if (const auto pages = owners.own(c.longValueOwnedMap, values))
            checkLongValuePages(file, values, *pages, report.faults);
    }
    // Both lists run in step, entry i of each belonging to the same real index. That is why an
    // empty result of own() is stored too. The checks must exist before the rows are read, as each
    // row is added to them then.
    std::vector<std::unique_ptr<jet::IndexCheck>> indexes;
    std::vector<std::optional<jet::UsageMap>> indexPages;
    for (const jet::RealIndexDef& index : table.realIndexes) {
        const std::string name = indexName(table, index);
        indexPages.push_back(owners.own(index.ownedMap, name));
        indexes.push_back(std::make_unique<jet::IndexCheck>(file, table, index, name));
    }

    // The addresses of the rows that were read, which finish() gets along with the reader.
    jet::RowSet live(file.pageCount());
    jet::TableRows rows(file, table);
    std::uint64_t found = 0;
    // Without a map of owned pages no row is visited: found stays 0, and a table recorded with 12
    // rows is reported as "12 rows, 0 were found" as well.
    if (owned)
        found = checkDataPages(file, table, *owned, rows, report.faults,
                               [&](jet::RowPointer id, std::span<const jet::JetField> fields) {
                                   live.insert(id.page, id.row);
                                   for (auto& index : indexes) index->add(id, fields);
                               });
    summary.foundRows = found;
    if (found != table.rowCount) {
        const std::string text = who + ": its definition records " +
                                 std::to_string(table.rowCount) +
                                 (table.rowCount == 1 ? " row, " : " rows, ") +
                                 std::to_string(found) + (found == 1 ? " was" : " were") + " found";
        // Access does not keep the counts of some of its own tables (MSysACEs) exact.
        if (systemTable)
            report.notes.push_back(text +
                                   " (a table of Access's own, whose count Access does "
                                   "not keep exact)");
        else
            report.faults.push_back(text);
    }
    // Only now has every index check seen all the rows it will get.
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        auto& index = indexes[i];
        const auto faults =
            index->finish(rows, live, indexPages[i] ? &*indexPages[i] : nullptr, exact);
        report.faults.insert(report.faults.end(), faults.begin(), faults.end());
        // Asked after finish(). Keys left uncompared are a limit of the check and not damage to
        // the file, hence a note.
        if (!index->keysCompared())
            report.notes.push_back(index->name() +
                                   ": its keys were not compared (a sort order or characters "
                                   "without code tables, or a deleted column)");
    }
    // System tables are left out of the table list, but their faults and notes are in the report
    // all the same.
    if (!systemTable) report.tables.push_back(std::move(summary));
}

}  // namespace

CheckReport CheckJetFile(const std::string& path, bool exact) {
    CheckReport report;
    report.file = path;
    // Declared outside the try so that both outlast it, and in this order so that the catalog,
    // built on the file, is destroyed first.
    std::unique_ptr<jet::JetFile> file;
    std::unique_ptr<jet::Catalog> catalog;
    try {
        file = std::make_unique<jet::JetFile>(path);
        // Tested before the catalog is read, so that such a file gets this message and not a read
        // error from its tables.
        if (file->header().format == jet::JetFormat::Ace)
            throw UnreadableFile("'" + path +
                                 "' is an Access 2007 or later file, which kelvane-check does not "
                                 "check");
        catalog = std::make_unique<jet::Catalog>(*file);
    } catch (const jet::ReadError& e) {
        throw UnreadableFile("'" + path + "' could not be read as an Access database: " + e.what());
    }
    report.kind = formatName(*file);

    PageOwners owners(*file, report.faults);
    checkTable(*file, catalog->catalogTable(), true, owners, exact, report);
    for (const jet::CatalogEntry& entry : catalog->entries()) {
        // The catalog's own table was checked just above. Going through it again would list it and
        // its faults twice.
        if (!entry.table() || entry.tableDefPage() == catalog->catalogTable().page) continue;
        jet::TableDef table;
        try {
            table = catalog->tableDef(entry);
        } catch (const jet::ReadError& e) {
            report.faults.push_back("Table " + quotedName(entry.name) +
                                    ": its definition cannot be read: " + e.what());
            // The pages of a table skipped here stay unclaimed, so a clash with another table's
            // pages cannot show.
            continue;
        }
        checkTable(*file, table, entry.systemObject(), owners, exact, report);
    }
    owners.finish();
    return report;
}

}  // namespace kelvane::check
