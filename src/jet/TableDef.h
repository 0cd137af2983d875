#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::jet {

class PageReader;

// The Jet type codes of columns.
namespace JetType {
enum : int {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    Ole = 0x0B,
    Memo = 0x0C,
    Guid = 0x0F,
    Numeric = 0x10,
    Complex = 0x12,
};
}

// A row on a data page, as the file points to one: (row << 0) | (page << 8) in 32 bits, the
// form of usage-map references, long-value pointers and moved rows.
struct RowPointer {
    std::uint32_t page = 0;
    std::uint8_t row = 0;

    static RowPointer From(std::uint32_t stored) {
        return {stored >> 8, static_cast<std::uint8_t>(stored & 0xFF)};
    }
    bool isNull() const { return page == 0 && row == 0; }
    friend bool operator==(const RowPointer&, const RowPointer&) = default;
};

// Column flags, from the column block.
namespace ColumnFlag {
enum : std::uint8_t {
    FixedLength = 0x01,
    Updatable = 0x02,
    AutoNumber = 0x04,
    AutoNumberGuid = 0x40,
    Hyperlink = 0x80,
};
}

// The properties a column may carry in its table's property blob (MSysObjects' LvProp).
struct ColumnProperties {
    std::optional<bool> allowZeroLength;
    std::optional<bool> required;
    // The default value as the designer typed it (an expression text).
    std::optional<std::string> defaultValue;
};

struct ColumnDef {
    std::string name;
    int type = 0;  // JetType
    // The column's identity: selects its null-mask bit; deleted columns leave gaps.
    int number = 0;
    // Where a fixed column's value starts in the row's fixed area.
    int fixedOffset = 0;
    // The slot of a variable column in the row's variable offset table.
    int variableIndex = 0;
    // The 0-based position in the table's column order.
    int columnIndex = 0;
    std::uint8_t flags = 0;
    // Jet 4: 0x01 = Unicode compression allowed.
    std::uint8_t extraFlags = 0;
    // Bytes as stored: the fixed size, or the most bytes of a variable value (Jet 4 texts:
    // two a character); 0 for Memo and OLE.
    int size = 0;
    // Decimal columns.
    int precision = 0;
    int scale = 0;
    // Text columns: the sort order's locale number and version (Jet 4), the code page (Jet 3).
    int sortOrder = 0;
    int sortOrderVersion = 0;
    int codePage = 0;
    // Memo and OLE columns: their long-value pages' usage maps (zero when the definition
    // names none).
    std::uint32_t longValueOwnedMap = 0;
    std::uint32_t longValueFreeMap = 0;
    ColumnProperties properties;

    bool fixedLength() const { return (flags & ColumnFlag::FixedLength) != 0; }
    bool autoNumber() const { return (flags & ColumnFlag::AutoNumber) != 0; }
};

// The bytes a value of a type of fixed size takes (Byte 1 ... Numeric 17); 0 for Boolean and
// for the types whose size is the column's (Text, Binary, Memo, OLE).
int FixedTypeSize(int type);

// The bytes a value of the column takes in a row's fixed area; 0 for Boolean (held in the null
// mask), -1 for a column stored in the variable area. A number column without the
// fixed-length flag (Access's own tables of Jet 3 files have such Long columns) is stored in
// the variable area like a text.
int StoredFixedSize(const ColumnDef& column);

// Index flags, from the real index block.
namespace IndexFlag {
enum : std::uint8_t {
    Unique = 0x01,
    IgnoreNulls = 0x02,
    Required = 0x08,
};
}

struct IndexColumn {
    int number = 0;  // a ColumnDef::number
    bool ascending = true;
};

// An index as stored: one B-tree of entries.
struct RealIndexDef {
    int position = 0;  // in the table definition's order
    std::vector<IndexColumn> columns;
    std::uint32_t ownedMap = 0;  // usage-map reference of the index's pages
    std::uint32_t rootPage = 0;
    std::uint8_t flags = 0;
    // The number of distinct keys the definition records (nulls counting as one).
    std::uint32_t uniqueEntryCount = 0;
    // The first field of its count block, kept as found.
    std::uint32_t countBlockFirst = 0;

    bool unique() const { return (flags & IndexFlag::Unique) != 0; }
    bool ignoreNulls() const { return (flags & IndexFlag::IgnoreNulls) != 0; }
    bool required() const { return (flags & IndexFlag::Required) != 0; }
};

// An index as the designer named it; several may share one real index.
struct LogicalIndexDef {
    std::string name;
    int number = 0;
    int realIndex = 0;  // position in TableDef::realIndexes
    // Relationship: 1 = this table is the referenced side, 2 = the referencing side, 0 none.
    int relationshipSide = 0;
    std::int32_t otherIndex = -1;
    std::uint32_t otherTablePage = 0;
    bool cascadeUpdates = false;
    bool cascadeDeletes = false;
    // 1 primary key, 2 foreign key, 0 a plain index.
    int indexType = 0;

    bool primaryKey() const { return indexType == 1; }
    bool foreignKey() const { return indexType == 2; }
};

// One table definition, read from its first page and its continuation pages.
struct TableDef {
    std::string name;
    std::uint32_t page = 0;            // the first page of the definition
    std::vector<std::uint32_t> pages;  // all its pages, in order
    char tableType = 'N';              // 'N' user table, 'S' system table
    std::uint32_t rowCount = 0;
    std::uint32_t lastAutoNumber = 0;
    // Columns a row carries (deleted ones included) and variable slots a row carries.
    int maxColumns = 0;
    int variableColumns = 0;
    // In definition order.
    std::vector<ColumnDef> columns;
    std::vector<RealIndexDef> realIndexes;
    std::vector<LogicalIndexDef> indexes;
    std::uint32_t ownedMap = 0;  // usage-map reference of the table's data pages
    std::uint32_t freeSpaceMap = 0;

    // The column of number `n`, or null.
    const ColumnDef* columnNumbered(int n) const;
};

// Reads the definition that starts at `page`. Throws ReadError.
TableDef ReadTableDef(const PageReader& file, std::uint32_t page, const std::string& name);

// The column properties of a property blob (LvProp), by column name; the table's own
// properties under the empty name. Unknown or damaged parts are passed over.
struct PropertyBlob {
    std::vector<std::pair<std::string, ColumnProperties>> objects;
    const ColumnProperties* find(const std::string& name) const;
};
PropertyBlob ParsePropertyBlob(const std::string& blob, bool jet3, int codePage);

}  // namespace kelvane::jet
