/*
 * Checks all real indexes of a table in a single pass over its rows. Each index gets its own
 * IndexCheck, each row is handed to every one of them, and each is then finished against the set
 * of live rows and the pages its map lists. A table without real indexes returns before any row is
 * read.
 */
#include "CheckTableIndexes.h"

#include <memory>
#include <optional>

#include "IndexCheck.h"
#include "ReadError.h"
#include "TableRows.h"
#include "UsageMap.h"

namespace kelvane::jet {

namespace {

// "index 'PrimaryKey' of table 'Orders'": the names the table gives the real index.
std::string indexName(const TableDef& table, const RealIndexDef& index) {
    // Several logical indexes may share one real index, giving "'A', 'B'"; with none, the position
    // stands in for the name.
    std::string names;
    for (const LogicalIndexDef& l : table.indexes) {
        if (l.realIndex != index.position) continue;
        if (!names.empty()) names += ", ";
        names += "'" + l.name + "'";
    }
    if (names.empty()) names = "number " + std::to_string(index.position);
    return "index " + names + " of table '" + table.name + "'";
}

}  // namespace

std::vector<std::string> CheckTableIndexes(const PageReader& pages, const TableDef& table) {
    std::vector<std::string> faults;
    if (table.realIndexes.empty()) return faults;
    std::vector<std::unique_ptr<IndexCheck>> indexes;
    std::vector<std::optional<UsageMap>> owned;
    for (const RealIndexDef& index : table.realIndexes) {
        const std::string name = indexName(table, index);
        indexes.push_back(std::make_unique<IndexCheck>(pages, table, index, name));
        // The empty place keeps owned[i] in step with indexes[i]. It stays empty when there is no
        // map or the map cannot be read, and finish then receives a null pointer.
        owned.emplace_back();
        if (index.ownedMap == 0) continue;
        try {
            owned.back() = ReadUsageMap(pages, index.ownedMap);
        } catch (const ReadError& e) {
            faults.push_back(name + ": its map of owned pages cannot be read: " + e.what());
        }
    }
    RowSet live(pages.pageCount());
    TableRows rows(pages, table);
    rows.forEach([&](RowPointer id, std::span<const JetField> fields) {
        live.insert(id.page, id.row);
        for (auto& index : indexes) index->add(id, fields);
    });
    // This has to follow the full pass, because finish compares against the complete set of live
    // rows.
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const auto found = indexes[i]->finish(rows, live, owned[i] ? &*owned[i] : nullptr, false);
        faults.insert(faults.end(), found.begin(), found.end());
    }
    return faults;
}

}  // namespace kelvane::jet
