/*
 * Presents an Access file as tables described in plain structures. Construction opens the file and
 * builds the catalog over it. table() looks a name up in that catalog, takes the stored definition
 * and turns it into a JetTable whose indexes refer to columns by position. rows() then passes such
 * a JetTable, along with the open file, to a JetRows.
 */
#include "JetDatabase.h"

#include <algorithm>
#include <numeric>

#include "Catalog.h"
#include "JetFile.h"
#include "JetRows.h"
#include "ReadError.h"

namespace kelvane::jet {

// The catalog is built from *file_, so file_ must stay declared before catalog_; destruction then
// also drops the catalog first.
JetDatabase::JetDatabase(const std::string& path)
    : file_(std::make_unique<JetFile>(path)), catalog_(std::make_unique<Catalog>(*file_)) {}

JetDatabase::JetDatabase(std::span<const std::uint8_t> bytes)
    : file_(std::make_unique<JetFile>(bytes)), catalog_(std::make_unique<Catalog>(*file_)) {}

// Defined here because the header only forward-declares Catalog and JetFile, and unique_ptr needs
// the complete types to delete them.
JetDatabase::~JetDatabase() = default;

const JetHeader& JetDatabase::header() const noexcept { return file_->header(); }

std::vector<std::string> JetDatabase::tableNames() const {
    std::vector<std::string> names;
    for (const CatalogEntry* e : catalog_->userTables()) names.push_back(e->name);
    return names;
}

JetTable JetDatabase::table(const std::string& name) const {
    const CatalogEntry* entry = catalog_->findTable(name);
    // A system table gets the same answer as a name that does not exist.
    if (!entry || entry->systemObject()) throw ReadError("it has no table '" + name + "'");
    auto def = std::make_shared<const TableDef>(catalog_->tableDef(*entry));
    JetTable out;
    out.name = name;
    out.storedRows = def->rowCount;
    // The table's column order is the designer's, which the definition's blocks need not
    // follow once columns were deleted or added.
    std::vector<int> order(def->columns.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions, not the columns themselves: column indexes 2, 0, 1 give the order 1, 2, 0.
    // Being stable, it leaves columns with equal indexes in definition order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return def->columns[a].columnIndex < def->columns[b].columnIndex;
    });
    for (int i : order) {
        const ColumnDef& c = def->columns[static_cast<std::size_t>(i)];
        JetColumn col;
        col.name = c.name;
        col.type = c.type;
        col.size = c.size;
        col.precision = c.precision;
        col.scale = c.scale;
        // Access keeps a Yes/No value in the null bit: it is never null.
        col.required = c.type == JetType::Boolean || c.properties.required.value_or(false);
        col.allowZeroLength = c.properties.allowZeroLength.value_or(true);
        out.columns.push_back(std::move(col));
    }
    // Copied rather than moved, since the index loop below still searches it.
    out.definitionColumns = order;
    for (const LogicalIndexDef& x : def->indexes) {
        // Foreign-key entries stand for the other side of a relationship, not for an index.
        if (x.foreignKey()) continue;
        // The name and the primary-key mark come from the logical index, the columns and their
        // directions from the real index it points to.
        const RealIndexDef& real = def->realIndexes[static_cast<std::size_t>(x.realIndex)];
        JetIndex idx;
        idx.name = x.name;
        idx.primaryKey = x.primaryKey();
        // A primary key counts as unique even when the real index does not say so.
        idx.unique = idx.primaryKey || real.unique();
        for (const IndexColumn& k : real.columns) {
            // Index columns are matched by column number, and the result is a position in
            // out.columns: with the order 1, 2, 0, the definition's first column becomes 2.
            const auto at = std::find_if(order.begin(), order.end(), [&](int i) {
                return def->columns[static_cast<std::size_t>(i)].number == k.number;
            });
            if (at == order.end())
                throw ReadError("index '" + idx.name + "' of table '" + name +
                                "' names a column the table does not have, page " +
                                std::to_string(def->page));
            idx.columns.push_back(static_cast<int>(at - order.begin()));
            idx.descending.push_back(!k.ascending);
        }
        // Every index handed out therefore has at least one column.
        if (idx.columns.empty())
            throw ReadError("index '" + idx.name + "' of table '" + name +
                            "' has no columns, page " + std::to_string(def->page));
        out.indexes.push_back(std::move(idx));
    }
    out.definition = std::move(def);
    return out;
}

JetRows JetDatabase::rows(const JetTable& table) const {
    // A JetTable without a definition, such as one filled in by hand, is looked up again by its
    // name.
    if (!table.definition) return JetRows(*file_, this->table(table.name));
    return JetRows(*file_, table);
}

}  // namespace kelvane::jet
