#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PageReader.h"
#include "TableDef.h"

namespace kelvane::jet {

// One row of the catalog table MSysObjects.
struct CatalogEntry {
    std::string name;
    int type = 0;          // 1 local table, 4 and 6 linked tables, 5 query, 8 relationship
    std::uint32_t id = 0;  // for a table, its definition's page in the low 24 bits
    std::uint32_t parentId = 0;
    std::uint32_t flags = 0;
    // The property blob (LvProp), as stored; empty when there is none.
    std::string properties;

    bool table() const { return type == 1; }
    // A table of Access's own: flagged as a system object.
    bool systemObject() const { return (flags & 0x80000002u) != 0; }
    std::uint32_t tableDefPage() const { return id & 0x00FFFFFF; }
};

// The catalog of an Access file: every row of MSysObjects, read and checked as any table
// (its row count included). Throws ReadError.
class Catalog {
public:
    // `file` must outlive the catalog.
    explicit Catalog(const PageReader& file);

    const PageReader& file() const { return file_; }
    // MSysObjects' own definition (always on page 2).
    const TableDef& catalogTable() const { return catalogTable_; }
    const std::vector<CatalogEntry>& entries() const { return entries_; }
    // The local tables that are not Access's own, in catalog order.
    std::vector<const CatalogEntry*> userTables() const;
    // The local table named `name` (user or system), or null.
    const CatalogEntry* findTable(const std::string& name) const;

    // The definition of a table of the catalog, with the column properties of its property
    // blob. Throws ReadError.
    TableDef tableDef(const CatalogEntry& entry) const;

private:
    const PageReader& file_;
    TableDef catalogTable_;
    std::vector<CatalogEntry> entries_;
};

}  // namespace kelvane::jet
