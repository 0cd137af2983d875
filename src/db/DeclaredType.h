#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::db::detail {

struct ColumnType {
    int type;                 // a FieldType code
    std::optional<int> size;  // for text: the "(n)" of the declaration
};

// The field type of a column declared as `declaration` ("VARCHAR(50)", "INTEGER", "").
ColumnType TypeOfDeclaration(std::string_view declaration);

// The column declaration for a new field; text compares without regard to letter case.
// Throws Error for a type code that is not one of FieldType.
std::string DeclarationOf(int type, std::optional<int> size);

bool IsKnownType(int type) noexcept;
// Text and memo fields, the ones that hold texts and may refuse the empty text.
bool IsTextType(int type) noexcept;

}  // namespace kelvane::db::detail
