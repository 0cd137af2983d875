/*
 * Changes one record in a table's property blob and stores the blob back in the catalog row. A
 * walk over MSysObjects copies the matching row into a CatalogRow, the table's own definition then
 * supplies the column and its exact spelling, and PropertyBlobWriter builds the new blob. The row
 * is copied because it is used long after the walk has moved on. The update comes last, once the
 * checks have passed and the new bytes exist.
 */
#include "SetColumnProperty.h"

#include <optional>
#include <vector>

#include "PropertyBlobWriter.h"
#include "TableDef.h"
#include "TableRows.h"
#include "TableWriter.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

constexpr std::uint32_t kCatalogPage = 2;
constexpr std::int64_t kLocalTable = 1;

bool SameName(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds a to z only; other bytes must match exactly.
        auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

int ColumnAt(const TableDef& t, const char* name) {
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == name) return static_cast<int>(i);
    throw WriteError(std::string("the catalog has no column ") + name);
}

// A catalog row held beyond the walk that found it.
struct CatalogRow {
    RowPointer id;
    std::vector<std::string> bytes;
    std::vector<JetField> fields;

    CatalogRow(RowPointer at, std::span<const JetField> f) : id(at), bytes(f.size()) {
        fields.assign(f.begin(), f.end());
        for (std::size_t i = 0; i < f.size(); ++i) {
            // `bytes` got its full size in the initializer, so no string moves once a field refers
            // to it.
            bytes[i].assign(f[i].bytes);
            fields[i].bytes = bytes[i];
            fields[i].stored = {};
        }
    }
};

}  // namespace

void SetColumnProperty(PageStore& store, const std::string& table, const std::string& column,
                       const std::string& property, bool value) {
    const TableDef catalog = ReadTableDef(store, kCatalogPage, "MSysObjects");
    const int idAt = ColumnAt(catalog, "Id");
    const int nameAt = ColumnAt(catalog, "Name");
    const int typeAt = ColumnAt(catalog, "Type");
    const int propertiesAt = ColumnAt(catalog, "LvProp");

    std::optional<CatalogRow> row;
    int found = 0;
    TableRows(store, catalog).forEach([&](RowPointer id, std::span<const JetField> f) {
        if (f[typeAt].integer != kLocalTable || !SameName(table, f[nameAt].bytes)) return;
        // The walk continues after the first match so that duplicates are counted, but only the
        // first row is kept.
        if (++found == 1) row.emplace(id, f);
    });
    if (!row) throw WriteError("there is no table '" + table + "'");
    // Two local tables of one name (in two letter cases) leave the change without a target.
    if (found > 1) throw WriteError("more than one table is named '" + table + "'");

    const std::string tableName(row->fields[nameAt].bytes);
    // The low 24 bits of the Id are the definition's page: 0x0000012C gives page 300.
    const TableDef def = ReadTableDef(
        store, static_cast<std::uint32_t>(row->fields[idAt].integer) & 0x00FFFFFF, tableName);
    const ColumnDef* target = nullptr;
    for (const ColumnDef& c : def.columns)
        if (SameName(c.name, column)) target = &c;
    if (target == nullptr)
        throw WriteError("table '" + tableName + "' has no column '" + column + "'");
    if (property == "AllowZeroLength" && target->type != JetType::Text &&
        target->type != JetType::Memo)
        throw WriteError("column '" + target->name + "' of table '" + tableName +
                         "' holds no text, so it has no AllowZeroLength");

    JetField& blob = row->fields[propertiesAt];
    // A null is let through: the writer then starts from the field's bytes as they are.
    if (blob.kind != JetField::Kind::Null && blob.kind != JetField::Kind::Blob)
        throw WriteError("the properties of table '" + tableName + "' are no binary value");
    std::string changed;
    try {
        PropertyBlobWriter writer(std::string(blob.bytes), store.layout().jet3,
                                  store.header().codePage);
        writer.setBoolean(target->name, property, value);
        changed = writer.bytes();
    } catch (const WriteError& e) {
        throw WriteError("table '" + tableName + "': " + e.what());
    }
    // A null field is written even when the bytes compare equal, since its kind still has to
    // change.
    if (blob.kind == JetField::Kind::Blob && changed == blob.bytes) return;

    blob.kind = JetField::Kind::Blob;
    // `blob` refers into row->fields, so the update sees the new value; `changed` must live until
    // that call returns.
    blob.bytes = changed;
    TableWriter(store, catalog).update(row->id, row->fields);
}

}  // namespace kelvane::jet
