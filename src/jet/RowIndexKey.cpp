/*
 * Makes index keys from a row's values. The constructor finds each index column's place in the
 * table once and notes its type, direction and text order; make() then fills one KeyValue per
 * index column and passes them to MakeIndexKey(), while the null tests and valuesText() read
 * fields through the same positions. Fields must come in the order of the table's columns. make()
 * works in the object's own buffers, so one object cannot make two keys at the same time.
 */
#include "RowIndexKey.h"

#include <cstdio>

#include "text/Utf8.h"

namespace kelvane::jet {

namespace {

// A Jet 4 text as the row holds it once expanded: UTF-16LE.
void appendUtf16(std::string_view utf8, std::vector<std::uint8_t>& out) {
    auto unit = [&](char16_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        std::size_t n = DecodeUtf8(utf8, i, c);
        if (n == 0) {
            // A byte that does not decode becomes U+FFFD and is stepped over alone, so the loop
            // always moves on.
            c = 0xFFFD;
            n = 1;
        }
        i += n;
        if (c >= 0x10000) {
            // Beyond U+FFFF a character takes a surrogate pair: U+1F600 leaves 0xF600, giving D83D
            // and DE00.
            c -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (c >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(c));
        }
    }
}

// A Jet 3 text as the row holds it: Windows-1252 bytes; characters without one are left out,
// as Access's keys leave them out.
void appendCodePage(std::string_view utf8, std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        std::size_t n = DecodeUtf8(utf8, i, c);
        if (n == 0) {
            // U+FFFD has no place in Windows-1252, so an undecodable byte adds nothing to the key.
            c = 0xFFFD;
            n = 1;
        }
        i += n;
        const int b = Windows1252Byte(c);
        if (b >= 0) out.push_back(static_cast<std::uint8_t>(b));
    }
}

}  // namespace

// The page goes high byte first, in three bytes: page 0x012345 with slot 7 appends 01 23 45 07.
// Bits above the 24th are dropped.
void AppendRowPointer(std::uint32_t page, std::uint8_t slot, std::vector<std::uint8_t>& entry) {
    entry.push_back(static_cast<std::uint8_t>(page >> 16));
    entry.push_back(static_cast<std::uint8_t>(page >> 8));
    entry.push_back(static_cast<std::uint8_t>(page));
    entry.push_back(slot);
}

RowIndexKey::RowIndexKey(const TableDef& table, const RealIndexDef& index, bool jet3)
    : jet3_(jet3) {
    for (const IndexColumn& ic : index.columns) {
        int position = -1;
        // An index refers to columns by number, which need not be their position in table.columns.
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            if (table.columns[i].number == ic.number) position = static_cast<int>(i);
        KeyColumn kc;
        kc.descending = !ic.ascending;
        if (position < 0) {
            // The column still gets its entry, with position -1, so that columns_ and positions_
            // stay in step; make() then refuses every row.
            missing_ = true;
        } else {
            const ColumnDef& c = table.columns[position];
            kc.type = static_cast<std::uint8_t>(c.type);
            kc.order = TextOrderOf(jet3, static_cast<std::uint16_t>(c.sortOrder),
                                   static_cast<std::uint8_t>(c.sortOrderVersion));
        }
        columns_.push_back(kc);
        positions_.push_back(position);
    }
    // Each column has its own scratch buffer because its KeyValue points into it until
    // MakeIndexKey() has run; a shared one would be overwritten by the next text column.
    values_.resize(columns_.size());
    scratch_.resize(columns_.size());
}

KeyFault RowIndexKey::make(std::span<const JetField> fields, std::vector<std::uint8_t>& key) {
    key.clear();
    // Also keeps a position of -1 from being used as a subscript below. The key is already empty
    // at this point.
    if (missing_) return KeyFault::UnsupportedType;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const JetField& f = fields[static_cast<std::size_t>(positions_[i])];
        KeyValue& v = values_[i];
        v = KeyValue{};
        v.null = f.kind == JetField::Kind::Null;
        if (v.null) continue;
        switch (columns_[i].type) {
            case JetType::Boolean:
                v.yes = f.integer != 0;
                break;
            case JetType::Text:
            case JetType::Memo:
                // Jet 3 keys are made from the code-page bytes as stored; Jet 4 ones from the
                // UTF-16 text, which the row may hold in its compressed form.
                if (jet3_ && !f.stored.empty()) {
                    v.bytes = f.stored;
                    break;
                }
                scratch_[i].clear();
                if (jet3_)
                    appendCodePage(f.bytes, scratch_[i]);
                else
                    appendUtf16(f.bytes, scratch_[i]);
                v.bytes = scratch_[i];
                break;
            case JetType::Binary:
                v.bytes = {reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size()};
                break;
            default:
                // Numbers, dates and GUIDs are keyed from their stored bytes, so `stored` must be
                // filled in, as it is in the fields RowEncoder::values() gives.
                v.bytes = f.stored;
                break;
        }
    }
    return MakeIndexKey(columns_, values_, key);
}

// Columns not found in the table are passed over, so an index with no others counts as all null.
bool RowIndexKey::allNull(std::span<const JetField> fields) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (positions_[i] < 0) continue;
        // A Boolean is never null in a key.
        if (columns_[i].type == JetType::Boolean) return false;
        if (fields[static_cast<std::size_t>(positions_[i])].kind != JetField::Kind::Null)
            return false;
    }
    return true;
}

bool RowIndexKey::anyNull(std::span<const JetField> fields) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // A Boolean cannot be null and a column that was not found has no field to look at, so
        // neither can make this true.
        if (positions_[i] < 0 || columns_[i].type == JetType::Boolean) continue;
        if (fields[static_cast<std::size_t>(positions_[i])].kind == JetField::Kind::Null)
            return true;
    }
    return false;
}

std::string RowIndexKey::valuesText(std::span<const JetField> fields) const {
    std::string out;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out += ", ";
        if (positions_[i] < 0) {
            out += "(deleted column)";
            continue;
        }
        const JetField& f = fields[static_cast<std::size_t>(positions_[i])];
        switch (f.kind) {
            case JetField::Kind::Null:
                out += "null";
                break;
            case JetField::Kind::Integer:
                out += std::to_string(f.integer);
                break;
            case JetField::Kind::Real: {
                char b[32];
                // 17 significant digits tell any two doubles apart, and the longest result fits in
                // the 32 bytes.
                std::snprintf(b, sizeof b, "%.17g", f.real);
                out += b;
                break;
            }
            case JetField::Kind::Text:
                out += '\'';
                out.append(f.bytes);
                out += '\'';
                break;
            case JetField::Kind::Blob: {
                out += "0x";
                char b[4];
                for (std::size_t k = 0; k < f.bytes.size() && k < 16; ++k) {
                    // The cast keeps a byte above 0x7F from being sign-extended, which would print
                    // more than two digits.
                    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(f.bytes[k]));
                    out += b;
                }
                if (f.bytes.size() > 16) out += "...";
                break;
            }
        }
    }
    return out;
}

}  // namespace kelvane::jet
