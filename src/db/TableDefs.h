#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::db {

namespace detail {
class Session;
}

// Column type codes, as the complaint system's database tools number them.
namespace FieldType {
inline constexpr int Boolean = 1;
inline constexpr int Integer = 3;
inline constexpr int Long = 4;
inline constexpr int Double = 7;
inline constexpr int Date = 8;
inline constexpr int Text = 10;
inline constexpr int LongBinary = 11;
inline constexpr int Memo = 12;
}  // namespace FieldType

// A column of a table definition.
class FieldDef {
public:
    std::string Name() const { return name_; }
    int Type() const { return type_; }
    // Declared size for text columns; nullopt when made without one.
    std::optional<int> Size() const { return size_; }

    // Whether a text column accepts the empty text "". Columns of tables made outside this
    // layer accept it until the property is set; columns made through CreateField start not
    // accepting it. Setting it on a column of a table in the file is stored there at once and
    // enforced for every writer of the file. Throws Error for a column that is not text.
    bool AllowZeroLength() const;
    void SetAllowZeroLength(bool allow);

private:
    friend class TableDef;
    friend class FieldDefList;
    friend class TableDefList;
    FieldDef(std::shared_ptr<detail::Session> conn, std::string table, std::string name, int type,
             std::optional<int> size, bool allowZeroLength)
        : conn_(std::move(conn)),
          table_(std::move(table)),
          name_(std::move(name)),
          type_(type),
          size_(size),
          allowZeroLength_(allowZeroLength) {}
    // Null while the field belongs to a table definition not yet appended.
    std::shared_ptr<detail::Session> conn_;
    std::string table_;
    std::string name_;
    int type_;
    std::optional<int> size_;
    bool allowZeroLength_;
};

class FieldDefList {
public:
    int Count() const { return static_cast<int>(fields_.size()); }
    FieldDef& Item(int position);
    // Without regard to letter case; throws Error when absent.
    FieldDef& Item(std::string_view name);
    // Adds a field to a table definition not yet appended to the database.
    void Append(FieldDef field);

private:
    friend class TableDef;
    friend class TableDefList;
    std::vector<FieldDef> fields_;
    bool appended_ = false;
};

// A table of the file, or a new definition made by CreateTableDef and not yet appended.
class TableDef {
public:
    std::string Name() const { return name_; }
    FieldDefList& Fields() { return fields_; }
    const FieldDefList& Fields() const { return fields_; }
    // A new field for this definition; `type` is one of FieldType; `size` only for text.
    FieldDef CreateField(std::string name, int type, std::optional<int> size = std::nullopt);

private:
    friend class Database;
    friend class TableDefList;
    TableDef(std::shared_ptr<detail::Session> conn, std::string name)
        : conn_(std::move(conn)), name_(std::move(name)) {}
    std::shared_ptr<detail::Session> conn_;
    std::string name_;
    FieldDefList fields_;
};

// The tables of a database file (the engine's own tables left out).
class TableDefList {
public:
    // Re-reads the list so that it matches the file at this moment.
    void Refresh();
    int Count() const;
    // By zero-based position, or by name without regard to letter case; throws Error when
    // absent.
    TableDef& Item(int position);
    TableDef& Item(std::string_view name);
    // Removes the table of that name from the file.
    void Delete(std::string_view name);
    // Creates the table of `def` in the file, with its fields, and lists it.
    void Append(TableDef& def);

private:
    friend class Database;
    explicit TableDefList(std::shared_ptr<detail::Session> conn) : conn_(std::move(conn)) {}
    void ensureLoaded();
    std::shared_ptr<detail::Session> conn_;
    std::vector<TableDef> defs_;
    bool loaded_ = false;
};

}  // namespace kelvane::db
