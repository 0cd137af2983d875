/*
 * Offers an opened Jet database as the tables and rows that a conversion reads. The table
 * definitions are mapped into columns, a key and indexes that refer to columns by position; the
 * rows of a table are then fetched by its name, each field turned into a value in the same column
 * order. Nothing is cached between calls, and the reader's own errors pass through unchanged.
 */
#include <string_view>

#include "SourceTables.h"
#include "db/TableDefs.h"
#include "jet/JetRows.h"

namespace kelvane::convert {

namespace {

namespace T = jet::JetType;

// The field type that a Jet column's values keep their meaning in; the same the layer sees in
// the Kelvane file that kelvane-convert writes from it (see ColumnDeclaration), except that a
// Decimal's text gets no size, since its sign and point come on top of its digits.
SourceColumn columnOf(const jet::JetColumn& c, jet::JetFormat format) {
    SourceColumn out;
    out.name = c.name;
    out.required = c.required;
    switch (c.type) {
        case T::Boolean:
            out.type = db::FieldType::Boolean;
            break;
        case T::Byte:
        case T::Integer:
            out.type = db::FieldType::Integer;
            break;
        case T::Long:
        case T::Complex:
            out.type = db::FieldType::Long;
            break;
        case T::Single:
        case T::Double:
            out.type = db::FieldType::Double;
            break;
        case T::DateTime:
            out.type = db::FieldType::Date;
            break;
        // Exact texts, as the reader gives them.
        case T::Currency:
        case T::Numeric:
        case T::Guid:
            out.type = db::FieldType::Text;
            break;
        case T::Text:
            out.type = db::FieldType::Text;
            // Jet 3 stores a character in one byte, later formats in two, and the size counts
            // bytes: 100 gives 100 characters in Jet 3 and 50 afterwards.
            out.size = format == jet::JetFormat::Jet3 ? c.size : c.size / 2;
            out.allowZeroLength = c.allowZeroLength;
            break;
        case T::Memo:
            out.type = db::FieldType::Memo;
            out.allowZeroLength = c.allowZeroLength;
            break;
        default:
            out.type = db::FieldType::LongBinary;
            break;
    }
    return out;
}

class JetSource final : public SourceTables {
public:
    explicit JetSource(const jet::JetDatabase& source) : source_(source) {}

    std::vector<SourceTable> tables() override {
        std::vector<SourceTable> out;
        for (const std::string& name : source_.tableNames()) {
            jet::JetTable t = source_.table(name);
            SourceTable table;
            table.name = t.name;
            for (const jet::JetColumn& c : t.columns)
                table.columns.push_back(columnOf(c, source_.header().format));
            for (const jet::JetIndex& index : t.indexes) {
                // The first index marked primary becomes the key and is not listed again, since
                // the server makes an index for the key itself. Its positions fit table.columns
                // because the columns were added in the same order. Once a key is set, another
                // index so marked is kept as an ordinary one.
                if (index.primaryKey && table.primaryKey.empty()) {
                    table.primaryKey = index.columns;
                    continue;
                }
                table.indexes.push_back(
                    {index.name, index.unique, index.columns, index.descending});
            }
            out.push_back(std::move(table));
        }
        return out;
    }

    std::uint64_t rows(const SourceTable& table, const SourceRowFn& row) override {
        const jet::JetTable jetTable = source_.table(table.name);
        // One buffer serves the whole table: the callback sees values that the next row
        // overwrites, so it must copy what it wants to keep.
        std::vector<db::Value> values(jetTable.columns.size());
        return source_.rows(jetTable).forEach([&](std::span<const jet::JetField> fields) {
            // Stops at the shorter of the two, so that a row with more fields than the definition
            // has columns cannot write past the buffer.
            for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
                const jet::JetField& f = fields[i];
                switch (f.kind) {
                    case jet::JetField::Kind::Null:
                        values[i] = db::Value();
                        break;
                    case jet::JetField::Kind::Integer:
                        values[i] = db::Value(f.integer);
                        break;
                    case jet::JetField::Kind::Real:
                        values[i] = db::Value(f.real);
                        break;
                    case jet::JetField::Kind::Text:
                        values[i] = db::Value(std::string(f.bytes));
                        break;
                    case jet::JetField::Kind::Blob:
                        values[i] = db::Value(db::Blob(f.bytes.begin(), f.bytes.end()));
                        break;
                }
            }
            row(values);
        });
    }

private:
    // Not owned: the database must outlive this object.
    const jet::JetDatabase& source_;
};

}  // namespace

std::unique_ptr<SourceTables> JetSourceTables(const jet::JetDatabase& source) {
    return std::make_unique<JetSource>(source);
}

}  // namespace kelvane::convert
