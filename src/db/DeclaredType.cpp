/*
 * Translates between the type text of a column declaration and the FieldType numbers, in both
 * directions. Reading looks up the first word in a table and falls back on searching the whole
 * text for known fragments. Writing gives one fixed spelling per type, so BIGINT is read as Long
 * and written again as INTEGER. Each spelling written has its first word in the table under the
 * same type, and this must stay so for a table to read back as it was defined.
 */
#include "DeclaredType.h"

#include <cctype>

#include "Error.h"
#include "SqlText.h"
#include "TableDefs.h"

namespace kelvane::db::detail {

namespace {

struct Known {
    const char* word;
    int type;
};

// Words are in capitals because the declaration is capitalised before the comparison. The table
// also overrides the fragment rules: SMALLINT is Integer here, though its INT would make it Long
// there.
constexpr Known kWords[] = {
    {"TEXT", FieldType::Text},         {"CHAR", FieldType::Text},
    {"VARCHAR", FieldType::Text},      {"NCHAR", FieldType::Text},
    {"NVARCHAR", FieldType::Text},     {"CHARACTER", FieldType::Text},
    {"VARYING", FieldType::Text},      {"NATIVE", FieldType::Text},
    {"STRING", FieldType::Text},       {"CLOB", FieldType::Text},
    {"INTEGER", FieldType::Long},      {"INT", FieldType::Long},
    {"BIGINT", FieldType::Long},       {"LONG", FieldType::Long},
    {"INT8", FieldType::Long},         {"MEDIUMINT", FieldType::Long},
    {"COUNTER", FieldType::Long},      {"SMALLINT", FieldType::Integer},
    {"SHORT", FieldType::Integer},     {"INT2", FieldType::Integer},
    {"TINYINT", FieldType::Integer},   {"REAL", FieldType::Double},
    {"DOUBLE", FieldType::Double},     {"FLOAT", FieldType::Double},
    {"NUMERIC", FieldType::Double},    {"DECIMAL", FieldType::Double},
    {"BLOB", FieldType::LongBinary},   {"LONGBINARY", FieldType::LongBinary},
    {"BINARY", FieldType::LongBinary}, {"VARBINARY", FieldType::LongBinary},
    {"MEMO", FieldType::Memo},         {"LONGTEXT", FieldType::Memo},
    {"BOOLEAN", FieldType::Boolean},   {"BOOL", FieldType::Boolean},
    {"BIT", FieldType::Boolean},       {"YESNO", FieldType::Boolean},
    {"DATE", FieldType::Date},         {"DATETIME", FieldType::Date},
    {"TIMESTAMP", FieldType::Date},    {"TIME", FieldType::Date},
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The engine's own rules for a type name it does not list.
int byAffinity(const std::string& decl) {
    // The order decides when several fragments occur: FLOATING POINT holds both FLOA and INT, and
    // comes out as Long because INT is tried first.
    if (decl.find("INT") != std::string::npos) return FieldType::Long;
    if (decl.find("CHAR") != std::string::npos || decl.find("TEXT") != std::string::npos)
        return FieldType::Text;
    if (decl.find("BLOB") != std::string::npos) return FieldType::LongBinary;
    if (decl.find("REAL") != std::string::npos || decl.find("FLOA") != std::string::npos ||
        decl.find("DOUB") != std::string::npos)
        return FieldType::Double;
    // An empty declaration ends here too, as Text.
    return FieldType::Text;
}

std::optional<int> sizeIn(const std::string& decl) {
    const std::size_t open = decl.find('(');
    if (open == std::string::npos) return std::nullopt;
    std::size_t i = open + 1;
    while (i < decl.size() && decl[i] == ' ') ++i;
    long n = 0;
    std::size_t digits = 0;
    // Nine digits at most keep the number within a 32-bit int, the largest being 999999999.
    while (i < decl.size() && std::isdigit(static_cast<unsigned char>(decl[i])) && digits < 9) {
        n = n * 10 + (decl[i++] - '0');
        ++digits;
    }
    // No digits after the parenthesis, as in VARCHAR(MAX), means no size, while VARCHAR(0) gives a
    // size of 0.
    if (digits == 0) return std::nullopt;
    return static_cast<int>(n);
}

}  // namespace

ColumnType TypeOfDeclaration(std::string_view declaration) {
    const std::string decl = upper(declaration);
    std::size_t end = 0;
    while (end < decl.size() &&
           (std::isalnum(static_cast<unsigned char>(decl[end])) || decl[end] == '_'))
        ++end;
    // A view into decl, which must stay alive and unchanged while the word is in use. For
    // VARCHAR(20) it is VARCHAR; for text starting with a space it is empty and matches no entry.
    const std::string_view word(decl.data(), end);
    int type = -1;
    for (const Known& k : kWords) {
        if (word == k.word) type = k.type;
    }
    // The whole declaration is searched, not just its first word: UNSIGNED BIG INT is Long through
    // its last word.
    if (type < 0) type = byAffinity(decl);
    // Only Text keeps a size: CHAR(20) gives Text and 20, DECIMAL(10,2) gives Double and none.
    return {type, type == FieldType::Text ? sizeIn(decl) : std::nullopt};
}

// Accepts the same types as DeclarationOf, which throws for the rest; a new type has to be added
// to both.
bool IsKnownType(int type) noexcept {
    switch (type) {
        case FieldType::Boolean:
        case FieldType::Integer:
        case FieldType::Long:
        case FieldType::Double:
        case FieldType::Date:
        case FieldType::Text:
        case FieldType::LongBinary:
        case FieldType::Memo:
            return true;
        default:
            return false;
    }
}

bool IsTextType(int type) noexcept { return type == FieldType::Text || type == FieldType::Memo; }

// The size counts for Text alone and is ignored for other types. Text with size 50 becomes
// VARCHAR(50) COLLATE NOCASE, which TypeOfDeclaration reads back as Text and 50.
std::string DeclarationOf(int type, std::optional<int> size) {
    switch (type) {
        case FieldType::Boolean:
            return "BOOLEAN";
        case FieldType::Integer:
            return "SMALLINT";
        case FieldType::Long:
            return "INTEGER";
        case FieldType::Double:
            return "DOUBLE";
        case FieldType::Date:
            return "DATETIME";
        case FieldType::LongBinary:
            return "BLOB";
        case FieldType::Memo:
            return "MEMO COLLATE NOCASE";
        case FieldType::Text:
            return size ? "VARCHAR(" + std::to_string(*size) + ") COLLATE NOCASE"
                        : "TEXT COLLATE NOCASE";
        default:
            throw Error("Invalid field data type " + std::to_string(type) + ".");
    }
}

}  // namespace kelvane::db::detail
