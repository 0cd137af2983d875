#include "TableDefs.h"

#include "Connection.h"
#include "Database.h"
#include "DeclaredType.h"
#include "Error.h"
#include "SqlText.h"
#include "Statement.h"
#include "ZeroLengthRule.h"

namespace kelvane::db {

namespace {

[[noreturn]] void notFound(std::string_view name) {
    throw Error("Item not found in this collection: '" + std::string(name) + "'");
}

[[noreturn]] void notFound(int position) {
    throw Error("Item not found in this collection: position " + std::to_string(position));
}

detail::Connection& use(const std::shared_ptr<detail::Connection>& conn) {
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
    field.conn_.reset();
    fields_.push_back(std::move(field));
}

FieldDef TableDef::CreateField(std::string name, int type, std::optional<int> size) {
    if (!detail::IsKnownType(type))
        throw Error("Invalid field data type " + std::to_string(type) + " for field '" + name +
                    "'.");
    if (type != FieldType::Text) size.reset();
    if (size && *size < 1)
        throw Error("Invalid field size " + std::to_string(*size) + " for field '" + name + "'.");
    return FieldDef(nullptr, name_, std::move(name), type, size, false);
}

void TableDefList::ensureLoaded() {
    if (!loaded_) Refresh();
}

void TableDefList::Refresh() {
    detail::Connection& conn = use(conn_);
    std::vector<std::string> names;
    {
        // Creation order: the order of the rows of the engine's own catalogue.
        detail::Statement stmt(conn.handle(),
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                               "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
        while (stmt.step()) names.push_back(stmt.column(0).text());
    }
    std::vector<TableDef> defs;
    for (const std::string& name : names) {
        TableDef def(conn_, name);
        detail::Statement info(conn.handle(),
                               "PRAGMA table_info(" + detail::QuoteIdentifier(name) + ")");
        while (info.step()) {
            const Value declared = info.column(2);
            const detail::ColumnType t =
                detail::TypeOfDeclaration(declared.isText() ? declared.text() : "");
            def.fields_.fields_.push_back(
                FieldDef(conn_, name, info.column(1).toText(), t.type, t.size, true));
        }
        def.fields_.appended_ = true;
        defs.push_back(std::move(def));
    }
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
    detail::Connection& conn = use(conn_);
    // Dropping the table drops its triggers with it.
    conn.exec("DROP TABLE " + detail::QuoteIdentifier(name));
    std::erase_if(defs_, [&](const TableDef& def) { return detail::SameName(def.name_, name); });
}

void TableDefList::Append(TableDef& def) {
    detail::Connection& conn = use(conn_);
    if (def.fields_.appended_) throw Error("Table '" + def.name_ + "' is already in the database.");
    if (def.fields_.fields_.empty())
        throw Error("No field defined--cannot append TableDef or Index.");
    std::string sql = "CREATE TABLE " + detail::QuoteIdentifier(def.name_) + " (";
    for (std::size_t i = 0; i < def.fields_.fields_.size(); ++i) {
        const FieldDef& f = def.fields_.fields_[i];
        if (i > 0) sql += ", ";
        sql += detail::QuoteIdentifier(f.name_) + " " + detail::DeclarationOf(f.type_, f.size_);
    }
    sql += ")";
    conn.transaction([&] {
        conn.exec(sql);
        for (const FieldDef& f : def.fields_.fields_) {
            if (detail::IsTextType(f.type_) && !f.allowZeroLength_)
                detail::RefuseZeroLength(conn, def.name_, f.name_);
        }
    });
    def.conn_ = conn_;
    def.fields_.appended_ = true;
    for (FieldDef& f : def.fields_.fields_) {
        f.conn_ = conn_;
        f.table_ = def.name_;
    }
    if (loaded_) {
        defs_.push_back(def);
    } else {
        Refresh();
    }
}

bool FieldDef::AllowZeroLength() const {
    if (!detail::IsTextType(type_)) return false;
    if (!conn_) return allowZeroLength_;
    return detail::ZeroLengthAllowed(use(conn_), table_, name_);
}

void FieldDef::SetAllowZeroLength(bool allow) {
    if (!detail::IsTextType(type_)) {
        throw Error("Field '" + table_ + "." + name_ +
                    "' is not a text field: AllowZeroLength applies to text fields only.");
    }
    if (conn_) {
        detail::Connection& conn = use(conn_);
        conn.transaction([&] {
            if (allow) {
                detail::AcceptZeroLength(conn, table_, name_);
            } else {
                detail::RefuseZeroLength(conn, table_, name_);
            }
        });
    }
    allowZeroLength_ = allow;
}

}  // namespace kelvane::db
