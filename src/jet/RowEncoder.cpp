/*
 * Checks one row's values against their columns and lays them out as a data-page row. prepare()
 * turns each field into its stored bytes, kept in vectors indexed by the column's position; long
 * values then get what the row holds for them through setLongReference(), and encode() joins
 * everything in one buffer. Each long value that is not null needs its reference set anew after
 * prepare() and before encode(), which takes longRef_ as it stands. length() may be asked earlier,
 * for instance to see how much room is left for inline data.
 */
#include "RowEncoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "JetValue.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

constexpr std::size_t kLongHeader = 12;

// Stores the low 16 bits, low byte first, so 0x1234 becomes 34 12; higher bits are dropped, which
// is why offsets and counts passed here must fit in 16 bits.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Replaces what `out` held instead of appending. The value's memory is copied as it is, so the
// little-endian order comes from the machine.
template <class T>
void putLE(std::vector<std::uint8_t>& out, T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.assign(b, b + sizeof(T));
}

// Only spaces go, not tabs or line ends. The result still points into the caller's text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Gives a value only when nothing is lost: 3.0 gives 3, 3.5 gives none, and a text must be an
// integer from end to end, so "12a" and "1.0" give none.
std::optional<std::int64_t> asInteger(const JetField& f) {
    switch (f.kind) {
        case JetField::Kind::Integer:
            return f.integer;
        case JetField::Kind::Real:
            // The bound keeps the cast inside the range of int64 (about 9.22e18); casting a larger
            // double would be undefined.
            if (std::isfinite(f.real) && f.real == std::trunc(f.real) && std::fabs(f.real) < 9e18)
                return static_cast<std::int64_t>(f.real);
            return std::nullopt;
        case JetField::Kind::Text: {
            const std::string_view t = trimmed(f.bytes);
            std::int64_t v = 0;
            // from_chars takes no leading plus sign, so it is stepped over here.
            const char* begin = t.data() + (!t.empty() && t.front() == '+');
            const auto r = std::from_chars(begin, t.data() + t.size(), v);
            // An overflow shows in `ec`, trailing characters in `ptr` stopping short of the end.
            if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
                return std::nullopt;
            return v;
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> asReal(const JetField& f) {
    switch (f.kind) {
        case JetField::Kind::Integer:
            return static_cast<double>(f.integer);
        case JetField::Kind::Real:
            return f.real;
        case JetField::Kind::Text: {
            // strtod needs a terminated string, which a view does not promise, hence the copy.
            const std::string t(trimmed(f.bytes));
            if (t.empty()) return std::nullopt;
            char* end = nullptr;
            // strtod also takes "inf" and "nan", so a caller that needs a finite number has to
            // test for it, as the Currency and Date/Time cases do.
            const double v = std::strtod(t.c_str(), &end);
            if (end != t.c_str() + t.size()) return std::nullopt;
            return v;
        }
        default:
            return std::nullopt;
    }
}

// A number as the text a Text or Memo column stores for it.
std::string numberText(const JetField& f) {
    if (f.kind == JetField::Kind::Integer) return std::to_string(f.integer);
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double:
    // 0.1 gives "0.1".
    const auto r = std::to_chars(buf, buf + sizeof buf, f.real);
    return std::string(buf, r.ptr);
}

const char* typeName(int type) {
    switch (type) {
        case JetType::Byte:
            return "Byte";
        case JetType::Integer:
            return "Integer";
        case JetType::Long:
            return "Long Integer";
        case JetType::Currency:
            return "Currency";
        case JetType::Single:
            return "Single";
        case JetType::Double:
            return "Double";
        case JetType::DateTime:
            return "Date/Time";
        case JetType::Guid:
            return "Replication ID";
        case JetType::Numeric:
            return "Decimal";
        default:
            return "its type";
    }
}

}  // namespace

RowEncoder::RowEncoder(const TableDef& table, JetFormat format)
    : table_(table),
      jet3_(format == JetFormat::Jet3),
      text_(format),
      values_(table.columns.size()),
      data_(table.columns.size()),
      texts_(table.columns.size()),
      long_(table.columns.size()),
      null_(table.columns.size()),
      longRef_(table.columns.size()),
      longRefSet_(table.columns.size()) {
    // A slot that no column claims stays -1; it holds no data but still gets an offset in
    // encode().
    slotColumn_.assign(static_cast<std::size_t>(std::max(table.variableColumns, 0)), -1);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDef& c = table.columns[i];
        // The sign of the size decides the place: above zero the fixed area, below zero a variable
        // slot, zero neither.
        const int size = StoredFixedSize(c);
        sizes_.push_back(size);
        // The area reaches to the end of the furthest column: 4 bytes at offset 0 and 8 bytes at
        // offset 4 make it 12.
        if (size > 0)
            fixedArea_ = std::max(fixedArea_, static_cast<std::size_t>(c.fixedOffset + size));
        if (size < 0 && c.variableIndex >= 0 &&
            static_cast<std::size_t>(c.variableIndex) < slotColumn_.size())
            slotColumn_[static_cast<std::size_t>(c.variableIndex)] = static_cast<int>(i);
    }
    row_.reserve(kMaxRowJet4);
}

// This always throws, so callers may dereference an optional right after the test that led here.
void RowEncoder::refuse(const ColumnDef& c, const std::string& why) const {
    throw WriteError("column '" + c.name + "' of table '" + table_.name + "' " + why);
}

// A throw partway leaves the columns before the fault prepared for the new row and those after it
// as the previous row left them, so a refused row must not be encoded.
void RowEncoder::prepare(std::span<const JetField> fields, std::uint32_t lastAutoNumber) {
    if (fields.size() != table_.columns.size())
        throw WriteError("a row of table '" + table_.name + "' came with " +
                         std::to_string(fields.size()) + " values for its " +
                         std::to_string(table_.columns.size()) + " columns");
    lastAutoNumber_ = lastAutoNumber;
    autoNumber_.reset();
    for (std::size_t i = 0; i < fields.size(); ++i) prepareValue(i, fields[i]);
}

void RowEncoder::prepareValue(std::size_t i, const JetField& in) {
    const ColumnDef& c = table_.columns[i];
    JetField& out = values_[i];
    std::vector<std::uint8_t>& data = data_[i];
    out = JetField{};
    data.clear();
    long_[i] = 0;
    null_[i] = 0;
    // longRef_ keeps its old bytes; with the flag down, length() counts a bare header until a new
    // reference is set.
    longRefSet_[i] = 0;

    if (c.type == JetType::Boolean) {
        // A Yes/No column holds no null: its value is its bit in the null mask.
        bool yes = false;
        // A text outside this list counts as no. Numbers count as yes unless zero, and null or a
        // blob gives no, since asReal() has no value for them.
        if (in.kind == JetField::Kind::Text) {
            const std::string_view t = trimmed(in.bytes);
            yes = t == "1" || t == "-1" || t == "true" || t == "True" || t == "TRUE" ||
                  t == "yes" || t == "Yes";
        } else if (const auto v = asReal(in)) {
            yes = *v != 0;
        }
        out.kind = JetField::Kind::Integer;
        out.integer = yes ? 1 : 0;
        // Leaves before the null and required checks, with no stored bytes: encode() reads the
        // value from `integer`.
        return;
    }

    if (in.kind == JetField::Kind::Null) {
        if (c.autoNumber() && c.type == JetType::Long) {
            // Takes the number after the higher of the last one used and any this row already
            // holds in an earlier column. With 41 as the last and none in the row, it is 42.
            const std::uint32_t next = std::max(lastAutoNumber_, autoNumber_.value_or(0)) + 1;
            autoNumber_ = next;
            out.kind = JetField::Kind::Integer;
            out.integer = static_cast<std::int32_t>(next);
            putLE(data, static_cast<std::int32_t>(next));
            out.stored = data;
            return;
        }
        if ((c.flags & ColumnFlag::AutoNumberGuid) && c.type == JetType::Guid) {
            // A new Replication ID: random, of the form of a version-4 GUID.
            static thread_local std::mt19937_64 random{std::random_device{}()};
            data.resize(16);
            for (std::size_t k = 0; k < 16; k += 8) {
                const std::uint64_t r = random();
                std::memcpy(&data[k], &r, 8);
            }
            // The third group of a GUID is stored low byte first, so its high byte, with the
            // version digit, is byte 7: 0xAB becomes 0x4B. Byte 8 opens the fourth group and gets
            // the variant bits 10: 0xFF becomes 0xBF.
            data[7] = static_cast<std::uint8_t>((data[7] & 0x0F) | 0x40);
            data[8] = static_cast<std::uint8_t>((data[8] & 0x3F) | 0x80);
            texts_[i] = GuidText(std::span<const std::uint8_t, 16>(data.data(), 16));
            out.kind = JetField::Kind::Text;
            out.bytes = texts_[i];
            out.stored = data;
            return;
        }
        // Tested only after the AutoNumber cases, which supply a value of their own. A property
        // that is not set counts as not required.
        if (c.properties.required.value_or(false)) refuse(c, "requires a value");
        null_[i] = 1;
        return;
    }

    out.kind = in.kind;
    out.integer = in.integer;
    out.real = in.real;
    out.bytes = in.bytes;
    auto badValue = [&]() {
        refuse(c, std::string("cannot hold the value given (a ") + typeName(c.type) + " column)");
    };
    // Checks the range before the call sites narrow the result, so their casts lose nothing. `out`
    // becomes an Integer too, so that a text "7" given to a number column reads as 7 in values().
    auto integer = [&](std::int64_t lo, std::int64_t hi) {
        const auto v = asInteger(in);
        if (!v) badValue();
        if (*v < lo || *v > hi)
            refuse(c, "cannot hold " + std::to_string(*v) + " (a " + typeName(c.type) +
                          " column holds " + std::to_string(lo) + " to " + std::to_string(hi) +
                          ")");
        out.kind = JetField::Kind::Integer;
        out.integer = *v;
        return *v;
    };
    // A number's text is kept in texts_ because it has to outlast this call: values() hands it out
    // until the next prepare().
    auto text = [&]() -> std::string_view {
        if (in.kind == JetField::Kind::Integer || in.kind == JetField::Kind::Real) {
            texts_[i] = numberText(in);
            out.kind = JetField::Kind::Text;
            out.bytes = texts_[i];
        }
        if (out.bytes.empty() && c.properties.allowZeroLength == false)
            refuse(c, "does not accept an empty text");
        return out.bytes;
    };

    switch (c.type) {
        case JetType::Byte:
            data.assign(1, static_cast<std::uint8_t>(integer(0, 255)));
            break;
        case JetType::Integer:
            putLE(data, static_cast<std::int16_t>(integer(-32768, 32767)));
            break;
        case JetType::Long: {
            const auto v = integer(std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
            putLE(data, static_cast<std::int32_t>(v));
            // A value given by the caller counts as well, so autoNumber() reports the highest one
            // and a later empty AutoNumber column goes above it. Zero and negative values do not
            // count.
            if (c.autoNumber() && v > 0)
                autoNumber_ = std::max(autoNumber_.value_or(0), static_cast<std::uint32_t>(v));
            break;
        }
        // Money is stored as an integer count of ten-thousandths: 12.34 becomes 123400.
        case JetType::Currency: {
            std::optional<std::int64_t> money;
            if (in.kind == JetField::Kind::Text) {
                money = ParseCurrencyText(trimmed(in.bytes));
            } else if (const auto r = asReal(in)) {
                // 9.2e14 times 10000 is 9.2e18, still within int64; beyond it llround would have
                // no valid result.
                if (std::isfinite(*r) && std::fabs(*r) < 9.2e14)
                    money = static_cast<std::int64_t>(std::llround(*r * 10000.0));
                // Integers are scaled again without going through a double, which is exact only up
                // to 2^53. The limit keeps the product in range: 922337203685476 gives
                // 9223372036854760000.
                if (in.kind == JetField::Kind::Integer && std::llabs(in.integer) < 922337203685477)
                    money = in.integer * 10000;
            }
            if (!money) badValue();
            putLE(data, *money);
            break;
        }
        case JetType::Single: {
            const auto r = asReal(in);
            // A finite number too large for a float, such as 1e39, is refused; infinity and NaN
            // pass as they are.
            if (!r || (std::isfinite(*r) && std::fabs(*r) > std::numeric_limits<float>::max()))
                badValue();
            putLE(data, static_cast<float>(*r));
            break;
        }
        case JetType::Double: {
            const auto r = asReal(in);
            if (!r) badValue();
            putLE(data, *r);
            break;
        }
        case JetType::DateTime: {
            // The column stores a double, so a number is taken as that double unchanged, while a
            // text is parsed as a date.
            std::optional<double> d;
            if (in.kind == JetField::Kind::Text)
                d = ParseDateText(trimmed(in.bytes));
            else
                d = asReal(in);
            if (!d || !std::isfinite(*d)) badValue();
            putLE(data, *d);
            break;
        }
        case JetType::Guid: {
            // A blob of 16 bytes is taken as the stored form itself, without reordering its
            // groups.
            if (in.kind == JetField::Kind::Blob && in.bytes.size() == 16) {
                data.assign(in.bytes.begin(), in.bytes.end());
            } else if (in.kind == JetField::Kind::Text) {
                const auto g = ParseGuidText(trimmed(in.bytes));
                if (!g) badValue();
                data.assign(g->begin(), g->end());
            } else {
                badValue();
            }
            break;
        }
        case JetType::Numeric: {
            // A double goes by way of its shortest decimal text, so 0.1 is parsed as "0.1" and not
            // as its long binary expansion.
            const std::string t = in.kind == JetField::Kind::Text ? std::string(trimmed(in.bytes))
                                  : in.kind == JetField::Kind::Integer ? std::to_string(in.integer)
                                                                       : numberText(in);
            const auto n = ParseNumericText(t, c.precision, c.scale);
            if (!n) badValue();
            data.assign(n->begin(), n->end());
            break;
        }
        case JetType::Text: {
            const std::string_view t = text();
            const bool fixed = c.fixedLength();
            // The second argument is false for a fixed-length text whatever its flag says, because
            // the padding below goes on in plain two-byte units on Jet 4.
            const long chars = text_.encode(t, !fixed && (c.extraFlags & 0x01), data);
            if (chars < 0)
                refuse(c, "cannot hold a character of the text in this file's code page");
            // The column's size is in bytes, the limit in characters: a size of 100 allows 100 on
            // Jet 3 and 50 on Jet 4.
            const long most = jet3_ ? c.size : c.size / 2;
            if (chars > most)
                refuse(c, "holds at most " + std::to_string(most) + " characters, not " +
                              std::to_string(chars));
            if (fixed) {
                // A fixed-length text is padded with spaces to its length.
                while (data.size() < static_cast<std::size_t>(c.size)) {
                    // On Jet 4 a space is the two bytes 20 00. Three characters in a 10-byte
                    // column take 6 bytes and get two spaces.
                    data.push_back(' ');
                    if (!jet3_) data.push_back(0);
                }
            }
            break;
        }
        case JetType::Binary:
            if (in.kind != JetField::Kind::Blob && in.kind != JetField::Kind::Text) badValue();
            if (in.bytes.size() > static_cast<std::size_t>(c.size))
                refuse(c, "holds at most " + std::to_string(c.size) + " bytes, not " +
                              std::to_string(in.bytes.size()));
            data.assign(in.bytes.begin(), in.bytes.end());
            break;
        case JetType::Memo: {
            const std::string_view t = text();
            if (text_.encode(t, true, data) < 0)
                refuse(c, "cannot hold a character of the text in this file's code page");
            // The limit applies to the encoded bytes, which may differ in number from the UTF-8
            // input.
            if (data.size() > kMaxLongValueBytes)
                refuse(c, "holds at most " + std::to_string(kMaxLongValueBytes) + " bytes");
            // From here on the row takes its bytes from longRef_; data_ keeps the value for
            // longData().
            long_[i] = 1;
            break;
        }
        case JetType::Ole:
            if (in.kind != JetField::Kind::Blob && in.kind != JetField::Kind::Text) badValue();
            if (in.bytes.size() > kMaxLongValueBytes)
                refuse(c, "holds at most " + std::to_string(kMaxLongValueBytes) + " bytes");
            data.assign(in.bytes.begin(), in.bytes.end());
            long_[i] = 1;
            break;
        default:
            refuse(c, "is of a kind Kelvane does not write");
    }
    const int size = sizes_[i];
    // encode() copies the whole of `data` to the column's fixed offset, so a wrong length would
    // run into the next column. Variable columns have a negative size and are not tested here.
    if (size >= 0 && data.size() != static_cast<std::size_t>(size))
        refuse(c, "is of a size Kelvane does not write");
    out.stored = data;
}

void RowEncoder::setLongReference(std::size_t i, std::span<const std::uint8_t> bytes) {
    longRef_[i].assign(bytes.begin(), bytes.end());
    longRefSet_[i] = 1;
}

// Adds up what encode() would write with no minimum length, so the two must change together.
std::size_t RowEncoder::length() const {
    std::size_t variable = 0;
    for (const int column : slotColumn_) {
        if (column < 0) continue;
        const auto i = static_cast<std::size_t>(column);
        if (null_[i]) continue;
        if (long_[i])
            variable += longRefSet_[i] ? longRef_[i].size() : kLongHeader;
        else
            variable += data_[i].size();
    }
    const std::size_t v = slotColumn_.size();
    // The mask has a bit for each of maxColumns, not just for the columns in table_.columns: 10
    // need 2 bytes.
    const std::size_t mask = (static_cast<std::size_t>(table_.maxColumns) + 7) / 8;
    if (jet3_) {
        // Apart from the data and the mask there are a count byte and, with variable slots, the
        // end offset, one offset per slot and the slot count, a byte each. Every jump entry
        // lengthens the row and may call for another: a base of 256 needs none, 257 needs one (258
        // in all), 512 needs two (514).
        const std::size_t base = 1 + fixedArea_ + variable + (v ? 2 + v : 0) + mask;
        std::size_t jumps = 0;
        while (v && (base + jumps - 1) / 256 > jumps) ++jumps;
        return base + jumps;
    }
    // Jet 4 uses two bytes for each of these and has no jump table: 3 slots take 4 + 6 = 10 bytes.
    return 2 + fixedArea_ + variable + (v ? 4 + 2 * v : 0) + mask;
}

std::span<const std::uint8_t> RowEncoder::encode(std::size_t atLeast) {
    const std::size_t columns = static_cast<std::size_t>(table_.maxColumns);
    const std::size_t countBytes = jet3_ ? 1 : 2;
    const std::size_t maskBytes = (columns + 7) / 8;
    // The zero fill is what a null fixed column leaves in its place.
    row_.assign(countBytes + fixedArea_, 0);
    row_[0] = static_cast<std::uint8_t>(columns);
    if (!jet3_) row_[1] = static_cast<std::uint8_t>(columns >> 8);
    std::vector<std::uint8_t>& mask = mask_;
    mask.assign(maskBytes, 0);
    // Column 10 sets bit 2 of byte 1. Numbers must lie below maxColumns, as the mask has no
    // further room.
    auto setMask = [&](int number) {
        mask[static_cast<std::size_t>(number) / 8] |= static_cast<std::uint8_t>(1u << (number % 8));
    };
    for (std::size_t i = 0; i < table_.columns.size(); ++i) {
        const ColumnDef& c = table_.columns[i];
        if (c.type == JetType::Boolean) {
            if (values_[i].integer) setMask(c.number);
            continue;
        }
        // A set bit means that a value is present, so a null leaves its bit clear.
        if (null_[i]) continue;
        setMask(c.number);
        if (sizes_[i] > 0)
            std::memcpy(&row_[countBytes + static_cast<std::size_t>(c.fixedOffset)],
                        data_[i].data(), data_[i].size());
    }
    const std::size_t v = slotColumn_.size();
    offsets_.clear();
    for (const int column : slotColumn_) {
        // Offsets count from the start of the row. A null or unclaimed slot adds no bytes and so
        // shares its offset with the next one: after 3 bytes at offset 10, a null slot and its
        // successor both start at 13.
        offsets_.push_back(row_.size());
        if (column < 0) continue;
        const auto i = static_cast<std::size_t>(column);
        if (null_[i]) continue;
        const std::vector<std::uint8_t>& bytes = long_[i] ? longRef_[i] : data_[i];
        row_.insert(row_.end(), bytes.begin(), bytes.end());
    }
    // Taken before any padding, so that the zeros do not become part of the last value.
    const std::size_t eod = row_.size();
    if (v == 0) {
        // The padding goes in front of the mask, which has to stay at the very end of the row.
        if (row_.size() + maskBytes < atLeast) row_.resize(atLeast - maskBytes, 0);
        row_.insert(row_.end(), mask.begin(), mask.end());
        return row_;
    }
    if (!jet3_) {
        const std::size_t trailer = 2 + 2 * v + 2 + maskBytes;
        if (row_.size() + trailer < atLeast) row_.resize(atLeast - trailer, 0);
        const std::size_t at = row_.size();
        row_.resize(at + trailer);
        put16(&row_[at], static_cast<std::uint32_t>(eod));
        // Slots are stored backwards, the last one next to the end offset. With 3 slots, slot 0
        // goes to at + 6 and slot 2 to at + 2.
        for (std::size_t s = 0; s < v; ++s)
            put16(&row_[at + 2 + 2 * (v - 1 - s)], static_cast<std::uint32_t>(offsets_[s]));
        put16(&row_[at + 2 + 2 * v], static_cast<std::uint32_t>(v));
        std::memcpy(&row_[at + 4 + 2 * v], mask.data(), maskBytes);
        return row_;
    }
    // Jet 3: one-byte offsets, the high part in a jump table whose length follows from the
    // row's; entries not needed are 0xFF, which no slot number matches.
    const std::size_t base = row_.size() + 1 + v + 1 + maskBytes;
    std::size_t total = std::max(base, atLeast);
    std::size_t jumps = (total - 1) / 256;
    // The row's length sets the number of jumps, and the jumps add to the length, so both are
    // raised until they agree. A base of 257 first gives one jump, then a total of 258, which
    // still needs one.
    while (base + jumps > total) {
        total = base + jumps;
        jumps = (total - 1) / 256;
    }
    // Leaves exactly the room the trailer needs to end at `total`; this adds zeros only when
    // `atLeast` asks for a longer row.
    row_.resize(total - (1 + v + jumps + 1 + maskBytes), 0);
    offsets_.push_back(eod);  // the end counts as slot v
    row_.push_back(static_cast<std::uint8_t>(eod));
    for (std::size_t s = v; s-- > 0;) row_.push_back(static_cast<std::uint8_t>(offsets_[s]));
    std::vector<std::uint8_t>& jump = jump_;
    jump.assign(jumps, 0xFF);
    // Entry k names the first slot that starts at or beyond 256 * (k + 1). Offsets 5, 200 and 300
    // with the end at 520 give 2 and 3: slot 2 is stored as 44 and read as 256 + 44.
    for (std::size_t k = 0; k < jumps; ++k)
        for (std::size_t s = 0; s <= v; ++s)
            if (offsets_[s] >= 256 * (k + 1)) {
                jump[k] = static_cast<std::uint8_t>(s);
                break;
            }
    // Written backwards like the offsets, so entry 0 stands next to the slot count.
    for (std::size_t k = jumps; k-- > 0;) row_.push_back(jump[k]);
    row_.push_back(static_cast<std::uint8_t>(v));
    row_.insert(row_.end(), mask.begin(), mask.end());
    return row_;
}

}  // namespace kelvane::jet
