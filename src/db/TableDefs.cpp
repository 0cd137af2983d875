/*
 * Keeps a list of table definitions in step with the database file through a shared session. The
 * list is read on first use and then kept until Refresh; creating and dropping tables go to the
 * session first and change the list only when that succeeds. A new definition gathers its fields
 * without a connection, and TableDefList::Append then creates the table and connects the
 * definition and its fields.
 */
#include "TableDefs.h"

#include "Database.h"
#include "DeclaredType.h"
#include "Error.h"
#include "Session.h"
#include "SqlText.h"

namespace kelvane::db {

namespace {

[[noreturn]] void notFound(std::string_view name) {
    throw Error("Item not found in this collection: '" + std::string(name) + "'");
}

[[noreturn]] void notFound(int position) {
    throw Error("Item not found in this collection: position " + std::to_string(position));
}

detail::Session& use(const std::shared_ptr<detail::Session>& conn) {
    if (!conn || !conn->isOpen()) detail::ThrowClosed();
    return *conn;
}

}  // namespace

FieldDef& FieldDefList::Item(int position) {
    if (position < 0 || position >= Count()) notFound(position);
    return fields_[static_cast<std::size_t>(position)];
}

FieldDef& FieldDefList::Item(std::string_view name) {
    for (FieldDef& f : fields_) {
        if (detail::SameName(f.name_, name)) return f;
    }
    notFound(name);
}

void FieldDefList::Append(FieldDef field) {
    if (appended_) {
        throw Error("Field '" + field.name_ + "' cannot be appended: table '" + field.table_ +
                    "' is already in the database.");
    }
    // A field copied from an existing table would otherwise keep reading and setting
    // AllowZeroLength on that table in the file.
    field.conn_.reset();
    fields_.push_back(std::move(field));
}

FieldDef TableDef::CreateField(std::string name, int type, std::optional<int> size) {
    if (!detail::IsKnownType(type))
        throw Error("Invalid field data type " + std::to_string(type) + " for field '" + name +
                    "'.");
    // The size is dropped before it is checked, so a size of 0 is ignored for a Long but refused
    // for a Text.
    if (type != FieldType::Text) size.reset();
    if (size && *size < 1)
        throw Error("Invalid field size " + std::to_string(*size) + " for field '" + name + "'.");
    return FieldDef(nullptr, name_, std::move(name), type, size, false);
}

void TableDefList::ensureLoaded() {
    if (!loaded_) Refresh();
}

void TableDefList::Refresh() {
    detail::Session& session = use(conn_);
    // Built aside, so an error while reading leaves the old list as it was.
    std::vector<TableDef> defs;
    for (detail::TableShape& table : session.readTables()) {
        TableDef def(conn_, table.name);
        for (detail::FieldShape& f : table.fields) {
            // The table name is copied, not moved, because each field of the table needs it.
            def.fields_.fields_.push_back(
                FieldDef(conn_, table.name, std::move(f.name), f.type, f.size, f.allowZeroLength));
        }
        def.fields_.appended_ = true;
        defs.push_back(std::move(def));
    }
    // References handed out earlier by Item end here, as the old definitions are destroyed.
    defs_ = std::move(defs);
    loaded_ = true;
}

int TableDefList::Count() const {
    const_cast<TableDefList*>(this)->ensureLoaded();
    return static_cast<int>(defs_.size());
}

TableDef& TableDefList::Item(int position) {
    ensureLoaded();
    if (position < 0 || position >= static_cast<int>(defs_.size())) notFound(position);
    return defs_[static_cast<std::size_t>(position)];
}

TableDef& TableDefList::Item(std::string_view name) {
    ensureLoaded();
    for (TableDef& def : defs_) {
        if (detail::SameName(def.name_, name)) return def;
    }
    notFound(name);
}

void TableDefList::Delete(std::string_view name) {
    // If the drop throws, the table stays listed. A list not yet loaded has nothing to erase and
    // will be read without the table later.
    use(conn_).dropTable(name);
    std::erase_if(defs_, [&](const TableDef& def) { return detail::SameName(def.name_, name); });
}

void TableDefList::Append(TableDef& def) {
    detail::Session& session = use(conn_);
    if (def.fields_.appended_) throw Error("Table '" + def.name_ + "' is already in the database.");
    if (def.fields_.fields_.empty())
        throw Error("No field defined--cannot append TableDef or Index.");
    detail::TableShape shape{def.name_, {}};
    for (const FieldDef& f : def.fields_.fields_)
        shape.fields.push_back({f.name_, f.type_, f.size_, f.allowZeroLength_});
    session.createTable(shape);
    // Set only after createTable succeeds, so a failed definition can be corrected and appended
    // again.
    def.conn_ = conn_;
    def.fields_.appended_ = true;
    for (FieldDef& f : def.fields_.fields_) {
        f.conn_ = conn_;
        f.table_ = def.name_;
    }
    if (loaded_) {
        // The list takes a copy, so the caller's `def` and the listed definition are separate
        // objects. Growing the vector may invalidate references from Item.
        defs_.push_back(def);
    } else {
        // This first read already finds the new table, so nothing is pushed.
        Refresh();
    }
}

bool FieldDef::AllowZeroLength() const {
    if (!detail::IsTextType(type_)) return false;
    if (!conn_) return allowZeroLength_;
    // Once connected, the session is asked on each call, so separate copies of a field give the
    // same answer.
    return use(conn_).zeroLengthAllowed(table_, name_);
}

void FieldDef::SetAllowZeroLength(bool allow) {
    if (!detail::IsTextType(type_)) {
        throw Error("Field '" + table_ + "." + name_ +
                    "' is not a text field: AllowZeroLength applies to text fields only.");
    }
    // The session goes first: if it throws, the remembered value stays unchanged.
    if (conn_) use(conn_).setZeroLengthAllowed(table_, name_, allow);
    allowZeroLength_ = allow;
}

}  // namespace kelvane::db
