/*
 * Encodes a decoded field value as the bytes of a fixed-size column. StoredFixedValue picks a
 * branch by the column's type; the branch checks the range or parses the text, then appends the
 * result through putLittle or putReal. The helpers only append, so the output is cleared once at
 * the start. Each branch finishes its checks before the first byte is appended, which leaves the
 * output empty whenever the result is false.
 */
#include "StoredValue.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>


namespace kelvane::jet {

namespace {

// Keeps the low `n` bytes of `v`, lowest first. A negative integer cast to unsigned keeps its
// two's complement form, so -2 in two bytes becomes FE FF.
void putLittle(std::uint64_t v, std::size_t n, std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A float or double as its IEEE bytes, little-endian.
void putReal(float v, std::vector<std::uint8_t>& out) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putLittle(bits, 4, out);
}
void putReal(double v, std::vector<std::uint8_t>& out) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putLittle(bits, 8, out);
}

// Digits from `at`, at least `least`, at most `most`; nothing when fewer.
std::optional<std::int64_t> digits(std::string_view s, std::size_t& at, std::size_t least,
                                   std::size_t most) {
    std::int64_t v = 0;
    std::size_t n = 0;
    // Stops after `most` digits and leaves the rest to the caller's next check: in "12345-01-01"
    // the year takes 1234, and the 5 then fails the test for a dash.
    while (at < s.size() && n < most && s[at] >= '0' && s[at] <= '9') {
        v = v * 10 + (s[at++] - '0');
        ++n;
    }
    if (n < least) return std::nullopt;
    return v;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and
    // 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first: January of year 0
    // becomes year -1, which belongs to era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "YYYY-MM-DD[ HH:MM:SS[.fff]]" as Access's day count (days since 1899-12-30; the time of
// day the fraction, unsigned before that day).
std::optional<double> parseDate(std::string_view s) {
    std::size_t at = 0;
    const auto y = digits(s, at, 4, 4);
    if (!y || at >= s.size() || s[at++] != '-') return std::nullopt;
    const auto m = digits(s, at, 2, 2);
    if (!m || at >= s.size() || s[at++] != '-') return std::nullopt;
    const auto d = digits(s, at, 2, 2);
    if (!d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    std::int64_t ms = 0;
    if (at < s.size()) {
        if (s[at++] != ' ') return std::nullopt;
        const auto hh = digits(s, at, 2, 2);
        if (!hh || at >= s.size() || s[at++] != ':') return std::nullopt;
        const auto mm = digits(s, at, 2, 2);
        if (!mm || at >= s.size() || s[at++] != ':') return std::nullopt;
        const auto ss = digits(s, at, 2, 2);
        if (!ss || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
        ms = ((*hh * 60 + *mm) * 60 + *ss) * 1000;
        if (at < s.size()) {
            if (s[at++] != '.') return std::nullopt;
            const std::size_t from = at;
            const auto fraction = digits(s, at, 1, 3);
            if (!fraction) return std::nullopt;
            std::int64_t f = *fraction;
            // Pads the fraction to milliseconds by its number of digits: ".5" is read as 5 and
            // becomes 500, while ".05" is read as 5 with two digits and becomes 50.
            for (std::size_t n = at - from; n < 3; ++n) f *= 10;
            ms += f;
        }
        if (at != s.size()) return std::nullopt;
    }
    const std::int64_t day = daysFromCivil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)) +
                             25569;  // 1899-12-30 is 25569 days before 1970-01-01
    const double fraction = static_cast<double>(ms) / 86400000.0;
    // Before day 0 the time moves the number away from zero: 1899-12-29 06:00 is day -1 and gives
    // -1.25, while 1899-12-30 06:00 gives 0.25.
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// A decimal text as an integer count of 10^-scale: "-12.34" with scale 4 is -123400. At most
// `scale` places; the magnitude in 128 bits, most significant word first.
bool parseDecimal(std::string_view s, int scale, bool& negative, std::array<std::uint32_t, 4>& words) {
    words = {};
    negative = false;
    std::size_t at = 0;
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) negative = s[at++] == '-';
    bool any = false;
    // Stays -1 until a point is seen, then counts the digits after it. A second point therefore
    // reaches the digit test and is refused.
    int places = -1;
    // Multiplies the 128-bit magnitude by ten and adds a digit, carrying from the last word up to
    // the first. A carry left over at the end means the number needs more than 128 bits.
    auto times10plus = [&](unsigned digit) {
        std::uint64_t carry = digit;
        for (int k = 3; k >= 0; --k) {
            const std::uint64_t cur = std::uint64_t{words[k]} * 10 + carry;
            words[k] = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        return carry == 0;
    };
    for (; at < s.size(); ++at) {
        const char c = s[at];
        if (c == '.' && places < 0) {
            places = 0;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (places >= 0 && ++places > scale) return false;
        if (!times10plus(static_cast<unsigned>(c - '0'))) return false;
        any = true;
    }
    // Refuses an empty text, a lone sign or a lone point; "12." and ".5" both have a digit and
    // pass.
    if (!any) return false;
    // Supplies the places the text left out: "7" with scale 2 goes from 7 to 70 to 700.
    for (int p = places < 0 ? 0 : places; p < scale; ++p)
        if (!times10plus(0)) return false;
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional) as the row stores it: the first
// three groups little-endian.
bool parseGuid(std::string_view s, std::vector<std::uint8_t>& out) {
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36) return false;
    std::array<std::uint8_t, 16> b{};
    std::size_t n = 0;
    // The dashes stand at fixed places and every group between them has an even length, so a pair
    // never crosses a dash and s[i + 1] stays inside the 36 characters.
    for (std::size_t i = 0; i < s.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i++] != '-') return false;
            continue;
        }
        const int hi = hexDigit(s[i]);
        const int lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    // Each entry is the index of the text byte to emit next: 00112233-4455-6677 is stored as 33 22
    // 11 00 55 44 77 66, and the last eight bytes keep their order.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int k : order) out.push_back(b[static_cast<std::size_t>(k)]);
    return true;
}

std::optional<double> realOf(const JetField& f) {
    if (f.kind == JetField::Kind::Real) return f.real;
    if (f.kind == JetField::Kind::Integer) return static_cast<double>(f.integer);
    return std::nullopt;
}

// A Real is refused even when it is a whole number; nothing is rounded into an integer column.
bool integerIn(const JetField& f, std::int64_t low, std::int64_t high) {
    return f.kind == JetField::Kind::Integer && f.integer >= low && f.integer <= high;
}

}  // namespace

bool StoredFixedValue(const ColumnDef& column, const JetField& f, std::vector<std::uint8_t>& out) {
    out.clear();
    if (f.kind == JetField::Kind::Null) return false;
    const bool text = f.kind == JetField::Kind::Text;
    switch (column.type) {
        case JetType::Byte:
            if (!integerIn(f, 0, 255)) return false;
            putLittle(static_cast<std::uint64_t>(f.integer), 1, out);
            return true;
        case JetType::Integer:
            if (!integerIn(f, -32768, 32767)) return false;
            putLittle(static_cast<std::uint64_t>(f.integer), 2, out);
            return true;
        case JetType::Long:
        case JetType::Complex:
            if (!integerIn(f, std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max()))
                return false;
            putLittle(static_cast<std::uint64_t>(f.integer), 4, out);
            return true;
        case JetType::Currency: {
            std::int64_t v;
            if (text) {
                bool negative;
                std::array<std::uint32_t, 4> w;
                // The magnitude must fit in 63 bits, so that it can be held and negated as a
                // signed 64-bit number.
                if (!parseDecimal(f.bytes, 4, negative, w) || w[0] || w[1] || (w[2] >> 31))
                    return false;
                const std::uint64_t m = std::uint64_t{w[2]} << 32 | w[3];
                v = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
            } else if (f.kind == JetField::Kind::Integer) {
                // Compared before multiplying, because the product by 10000 could overflow; the
                // largest whole amount accepted is 922337203685477.
                if (f.integer > INT64_MAX / 10000 || f.integer < INT64_MIN / 10000) return false;
                v = f.integer * 10000;
            } else if (f.kind == JetField::Kind::Real && std::fabs(f.real) < 9.2e14) {
                v = std::llround(f.real * 10000);
            } else {
                return false;
            }
            putLittle(static_cast<std::uint64_t>(v), 8, out);
            return true;
        }
        case JetType::Single: {
            const auto r = realOf(f);
            if (!r) return false;
            putReal(static_cast<float>(*r), out);
            return true;
        }
        case JetType::Double: {
            const auto r = realOf(f);
            if (!r) return false;
            putReal(*r, out);
            return true;
        }
        case JetType::DateTime: {
            if (!text) {
                const auto r = realOf(f);
                if (!r) return false;
                putReal(*r, out);
                return true;
            }
            const auto days = parseDate(f.bytes);
            if (!days) return false;
            putReal(*days, out);
            return true;
        }
        case JetType::Guid:
            return text && parseGuid(f.bytes, out);
        case JetType::Numeric: {
            if (!text) return false;
            bool negative;
            std::array<std::uint32_t, 4> w;
            if (!parseDecimal(f.bytes, column.scale, negative, w)) return false;
            // A sign byte and four words make 17 bytes. The words go most significant first, but
            // each is little-endian inside: "1.5" at scale 2 is 150, stored as 00, twelve zero
            // bytes, then 96 00 00 00.
            out.push_back(negative ? 0x80 : 0x00);
            for (std::uint32_t word : w) putLittle(word, 4, out);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace kelvane::jet
