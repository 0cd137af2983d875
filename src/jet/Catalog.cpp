/*
 * Reads the catalog table of an Access file into memory and answers lookups from it. The
 * constructor copies each row of MSysObjects into entries_, which does not change afterwards, so
 * the pointers from userTables and findTable hold while the catalog lives. Only tableDef goes back
 * to the file, to read the definition an entry points to.
 */
#include "Catalog.h"

#include "ReadError.h"
#include "TableRows.h"

namespace kelvane::jet {

namespace {

constexpr std::uint32_t kCatalogPage = 2;

// Row fields are reached by position, so each needed column is looked up by name once, before the
// rows are read.
int columnAt(const TableDef& t, const char* name) {
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == name) return static_cast<int>(i);
    throw ReadError(std::string("its catalog has no column '") + name + "', page " +
                    std::to_string(kCatalogPage));
}

}  // namespace

Catalog::Catalog(const PageReader& file)
    : file_(file), catalogTable_(ReadTableDef(file, kCatalogPage, "MSysObjects")) {
    const int id = columnAt(catalogTable_, "Id");
    const int parentId = columnAt(catalogTable_, "ParentId");
    const int name = columnAt(catalogTable_, "Name");
    const int type = columnAt(catalogTable_, "Type");
    const int flags = columnAt(catalogTable_, "Flags");
    // LvProp alone may be absent: -1 then leaves the properties of every entry empty instead of
    // failing.
    int properties = -1;
    for (std::size_t i = 0; i < catalogTable_.columns.size(); ++i)
        if (catalogTable_.columns[i].name == "LvProp") properties = static_cast<int>(i);

    TableRows rows(file, catalogTable_);
    rows.forEach([&](RowPointer, std::span<const JetField> f) {
        CatalogEntry e;
        e.id = static_cast<std::uint32_t>(f[id].integer);
        e.parentId = static_cast<std::uint32_t>(f[parentId].integer);
        e.name.assign(f[name].bytes);
        e.type = static_cast<int>(f[type].integer);
        // The cast keeps the low 32 bits, so a stored -2147483648 becomes 0x80000000, one of the
        // bits systemObject tests.
        e.flags = static_cast<std::uint32_t>(f[flags].integer);
        if (properties >= 0 && f[properties].kind == JetField::Kind::Blob)
            e.properties.assign(f[properties].bytes);
        entries_.push_back(std::move(e));
    });
}

std::vector<const CatalogEntry*> Catalog::userTables() const {
    std::vector<const CatalogEntry*> out;
    for (const CatalogEntry& e : entries_)
        if (e.table() && !e.systemObject()) out.push_back(&e);
    return out;
}

const CatalogEntry* Catalog::findTable(const std::string& name) const {
    for (const CatalogEntry& e : entries_)
        if (e.table() && e.name == name) return &e;
    return nullptr;
}

TableDef Catalog::tableDef(const CatalogEntry& entry) const {
    TableDef t = ReadTableDef(file_, entry.tableDefPage(), entry.name);
    if (!entry.properties.empty()) {
        const PropertyBlob blob =
            ParsePropertyBlob(entry.properties, file_.layout().jet3, file_.header().codePage);
        // Properties are matched to columns by name; a column the blob does not mention keeps what
        // ReadTableDef gave it.
        for (ColumnDef& c : t.columns)
            if (const ColumnProperties* p = blob.find(c.name)) c.properties = *p;
    }
    return t;
}

}  // namespace kelvane::jet
