#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::jet {

// A table's property blob (MSysObjects' LvProp) changed one property at a time, every byte
// that the change does not concern kept as it was: the other properties, their order, the
// blocks of the other columns and the blocks this code does not know.
//
// The blob is taken apart with every length checked, more strictly than the reader does: the
// reader passes over what it cannot follow and loses a property at worst, while a blob
// written back on a wrong reading would lose every property behind the fault. A damaged blob
// throws WriteError when it is given, before any change is made.
class PropertyBlobWriter {
public:
    // `blob` as stored; empty for a table that has none yet (one is made on the first
    // change). `jet3` tells the file's format (names in the code page `codePage`) from Jet 4
    // (names in UCS-2). Throws WriteError when the blob is damaged.
    PropertyBlobWriter(std::string blob, bool jet3, int codePage);

    // Sets the yes/no property `property` of the column named `column` (of the table itself
    // for an empty name) to `value`, written as Access writes it (0x01 or 0x00). A record the
    // column has is changed in place and keeps its flags; one it lacks is added at the end of
    // its block, with the property's name added to the name list when the list lacks it, and
    // a block is added for a column that has none. Throws WriteError when the column's record
    // of that name is not a yes/no value, or a name cannot be stored.
    void setBoolean(std::string_view column, std::string_view property, bool value);

    // The blob as it now is.
    const std::string& bytes() const noexcept { return blob_; }

private:
    struct Record {
        std::size_t at = 0;  // where the record starts in the blob
        std::uint8_t dataType = 0;
        std::uint16_t nameIndex = 0;
        std::uint16_t valueLength = 0;
    };
    struct Block {
        std::size_t at = 0;  // where the block's length field starts
        std::uint32_t length = 0;
        std::uint16_t type = 0;
        std::string object;  // the object a values block is for (UTF-8)
        std::vector<Record> records;
    };

    void parse();
    std::string encodeName(std::string_view utf8) const;
    std::size_t nameIndexOf(std::string_view property);

    std::string blob_;
    bool jet3_;
    int codePage_;
    std::vector<Block> blocks_;
    std::vector<std::string> names_;
    // The name list's block in blocks_, or -1 when the blob has none.
    int nameList_ = -1;
};

}  // namespace kelvane::jet
