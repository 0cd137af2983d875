/*
 * Turns stored Currency, Numeric, Date/Time and GUID values into text, parses such texts back into
 * stored form, and widens a Single to a double. Currency and Numeric work on integer digits
 * throughout, so no decimal place is lost to floating point; their parsers share splitDecimal for
 * the syntax and scaled for the rounding. Dates pass through a pair of inverse day-count functions
 * based on 1970-01-01, shifted by 25569 days to the 1899-12-30 base. The functions keep no state
 * between calls, and the parsers answer a malformed or out-of-range text with an empty optional.
 */
#include "JetValue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvane::jet {

namespace {

// Decimal digits with `scale` of them after the point, a leading zero before it.
std::string placeDecimals(std::string digits, int scale, bool negative) {
    if (scale > 0) {
        // Pads until one digit is left before the point: "5" at scale 2 becomes "005" and then
        // "0.05".
        if (digits.size() <= static_cast<std::size_t>(scale))
            digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
    }
    if (negative) digits.insert(0, 1, '-');
    return digits;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), for any day count.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day zero to 0000-03-01. With years starting in March the leap day comes last, so month
    // lengths do not depend on the year.
    z += 719468;
    // An era is 400 years or 146097 days. The subtraction makes the division round down for
    // negative counts, which keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era, 0
    // to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March take 153 days, which gives month and day without a table. For
    // 1970-01-01 doy is 306 and mp 10, so m is 1 and d is 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so 1969 becomes 1970 in that
    // example.
    if (m <= 2) ++y;
}

}  // namespace

void AppendCurrencyText(std::int64_t v, std::string& out) {
    const bool negative = v < 0;
    // The magnitude as unsigned, so that the smallest value does not overflow.
    std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    char digits[24];
    int n = 0;
    // At least five digits are produced, so one always stands before the point: 5 becomes
    // "0.0005". digits[4] is the units digit, after which the point goes.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude || n < 5);
    if (negative) out += '-';
    for (int i = n - 1; i >= 0; --i) {
        out += digits[i];
        if (i == 4) out += '.';
    }
}

std::string CurrencyText(std::int64_t v) {
    std::string out;
    AppendCurrencyText(v, out);
    return out;
}

std::string NumericText(std::span<const std::uint8_t, 17> s, int scale) {
    // The magnitude as four 32-bit words, least significant first.
    std::array<std::uint32_t, 4> words{};
    for (int k = 0; k < 4; ++k) {
        // The most significant word comes first in the stored bytes: k = 0 reads bytes 13 to 16, k
        // = 3 reads bytes 1 to 4.
        const std::uint8_t* p = &s[1 + 12 - 4 * k];
        words[k] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::string digits;
    // Repeated division by ten of the 128-bit number.
    auto isZero = [&] { return !(words[0] | words[1] | words[2] | words[3]); };
    while (!isZero()) {
        std::uint64_t rest = 0;
        // Long division from the top word down. rest stays below ten, so each quotient fits its
        // 32-bit word, and the last rest is the next decimal digit.
        for (int k = 3; k >= 0; --k) {
            const std::uint64_t cur = (rest << 32) | words[k];
            words[k] = static_cast<std::uint32_t>(cur / 10);
            rest = cur % 10;
        }
        digits.push_back(static_cast<char>('0' + rest));
    }
    // The digits came least significant first.
    std::reverse(digits.begin(), digits.end());
    if (digits.empty()) digits.push_back('0');
    // A scale outside 0 to 38 is taken as 0, and the digits come out without a point.
    if (scale < 0 || scale > 38) scale = 0;
    // Zero gets no minus sign even when the sign byte is set.
    const bool negative = (s[0] & 0x80) != 0 && digits.find_first_not_of('0') != std::string::npos;
    return placeDecimals(digits, scale, negative);
}

bool AppendDateText(double days, std::string& out) {
    // Outside about the years 1 to 9999 a day count is no date a calendar text can show.
    if (!(days > -693960.0 && days < 2958466.0)) return false;
    // Truncation toward zero matches the unsigned fraction: -1.25 is day -1 with 0.25 of a day,
    // 1899-12-29 06:00:00.
    const double whole = std::trunc(days);
    std::int64_t day = static_cast<std::int64_t>(whole);
    std::int64_t ms = std::llround(std::fabs(days - whole) * 86400000.0);
    if (ms >= 86400000) {
        // A time that rounds up to midnight is the start of the next day.
        ms -= 86400000;
        ++day;
    }
    std::int64_t y;
    unsigned m, d;
    civilFromDays(day - 25569, y, m, d);  // 1899-12-30 is 25569 days before 1970-01-01
    // The range test lets year 0 through, and a time just before midnight on the last day can
    // round up into year 10000. Both stop here, before out is touched.
    if (y < 1 || y > 9999) return false;
    const auto secs = ms / 1000;
    char buf[24] = "0000-00-00 00:00:00.000";
    // Writes value right-aligned from its last digit back, with leading zeros.
    auto put = [&](int at, int digits, std::int64_t value) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            buf[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, 4, y);
    put(5, 2, m);
    put(8, 2, d);
    put(11, 2, secs / 3600);
    put(14, 2, secs / 60 % 60);
    put(17, 2, secs % 60);
    put(20, 3, ms % 1000);
    // 19 characters end after the seconds, 23 include the point and the milliseconds.
    out.append(buf, ms % 1000 ? 23 : 19);
    return true;
}

std::optional<std::string> DateText(double days) {
    std::string out;
    if (!AppendDateText(days, out)) return std::nullopt;
    return out;
}

double SingleAsReal(float value) {
    // Infinities and NaN have no decimal to shorten and pass through.
    if (!std::isfinite(value)) return value;
    char buf[64];
    // Without a precision to_chars writes the shortest text that reads back as the same float, but
    // no terminator, which strtod needs. The float nearest 0.15 gives "0.15" and so the double
    // 0.15.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

std::string GuidText(std::span<const std::uint8_t, 16> g) {
    char buf[40];
    // The text takes 38 characters and a terminator, which fit in buf.
    std::snprintf(buf, sizeof buf,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return buf;
}

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The inverse of civilFromDays, with the same March-based year: 1970-01-01 counts as year
    // 1969, doy 306, and gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A decimal text taken apart: its sign, its digits without the point, and how many of them
// follow the point.
struct DecimalText {
    bool negative = false;
    std::string digits;
    std::size_t places = 0;
};

// Takes an optional sign, digits and at most one point; ".5" and "5." pass, while spaces,
// exponents and a text without digits do not. "-12.34" gives negative, "1234" and two places.
std::optional<DecimalText> splitDecimal(std::string_view t) {
    DecimalText d;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) d.negative = t[i++] == '-';
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] == '.' && !point) {
            point = true;
        } else if (t[i] >= '0' && t[i] <= '9') {
            d.digits.push_back(t[i]);
            if (point) ++d.places;
        } else {
            return std::nullopt;
        }
    }
    if (d.digits.empty()) return std::nullopt;
    return d;
}

// The digits scaled to `scale` places, rounded half away from zero.
std::string scaled(const DecimalText& d, std::size_t scale) {
    std::string digits = d.digits;
    if (d.places <= scale) {
        digits.append(scale - d.places, '0');
    } else {
        // The first digit dropped decides the rounding. places never exceeds the number of digits,
        // so the index is valid.
        const bool up = digits[digits.size() - (d.places - scale)] >= '5';
        digits.resize(digits.size() - (d.places - scale));
        if (up) {
            std::size_t k = digits.size();
            while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
            // All digits left were nines, or none was left: "9.99996" at scale 4 turns "99999"
            // into "100000", and ".5" at scale 0 becomes "1".
            if (k == 0)
                digits.insert(0, 1, '1');
            else
                ++digits[k - 1];
        }
    }
    // Callers judge size by the length of the result, so leading zeros must go; a value of zero is
    // exactly "0".
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Reads exactly n digits and checks the bounds itself. Callers pass at most nine, which fit in 32
// bits.
bool number(std::string_view t, std::size_t at, std::size_t n, unsigned& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(t[i] - '0');
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int64_t> ParseCurrencyText(std::string_view text) {
    const auto d = splitDecimal(text);
    if (!d) return std::nullopt;
    const std::string digits = scaled(*d, 4);
    // The magnitude of the smallest value is one more than the largest.
    if (digits.size() > 19) return std::nullopt;
    const std::uint64_t limit = d->negative ? 9223372036854775808ull : 9223372036854775807ull;
    std::uint64_t v = 0;
    for (const char c : digits) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so that v * 10 + digit can neither wrap nor pass the limit.
        if (v > (limit - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    // Negating as unsigned lets a magnitude of 2^63 become the smallest value without signed
    // overflow.
    return d->negative ? static_cast<std::int64_t>(~v + 1) : static_cast<std::int64_t>(v);
}

double DateValue(std::int64_t year, unsigned month, unsigned day, std::int64_t milliseconds) {
    // 1899-12-29 06:00 gives days -1 and time 0.25, so -1.25, which AppendDateText splits the same
    // way.
    const std::int64_t days = daysFromCivil(year, month, day) + 25569;
    const double time = static_cast<double>(milliseconds) / 86400000.0;
    // Before 1899-12-30 the day counts down while the time of day still counts up.
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

std::optional<double> ParseDateText(std::string_view t) {
    unsigned y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    // The length test comes before t[4] and t[7] are read, so the order of these conditions
    // matters.
    if (!number(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !number(t, 5, 2, mo) ||
        t[7] != '-' || !number(t, 8, 2, d))
        return std::nullopt;
    std::size_t at = 10;
    // The text may end after the date, the minutes, the seconds or the fraction; at stands on the
    // separator of the next part.
    if (at < t.size()) {
        if ((t[at] != ' ' && t[at] != 'T') || !number(t, at + 1, 2, h) || at + 3 >= t.size() ||
            t[at + 3] != ':' || !number(t, at + 4, 2, mi))
            return std::nullopt;
        at += 6;
        if (at < t.size()) {
            if (t[at] != ':' || !number(t, at + 1, 2, s)) return std::nullopt;
            at += 3;
            if (at < t.size()) {
                if (t[at] != '.' || at + 1 >= t.size()) return std::nullopt;
                // Milliseconds; further digits are rounded.
                std::size_t n = t.size() - at - 1;
                unsigned frac;
                if (n > 9 || !number(t, at + 1, n, frac)) return std::nullopt;
                double scaledMs = frac;
                // Brings the fraction to three places: "5" becomes 500, and "1234" becomes 123.4
                // and rounds to 123.
                for (; n < 3; ++n) scaledMs *= 10;
                for (; n > 3; --n) scaledMs /= 10;
                ms = static_cast<unsigned>(std::llround(scaledMs));
            }
        }
    }
    // February has 29 here; the condition below refuses that day in a common year, and checks the
    // month before using it as an index.
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] ||
        (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 || s > 59 || ms > 999)
        return std::nullopt;
    return DateValue(y, mo, d, ((std::int64_t{h} * 60 + mi) * 60 + s) * 1000 + ms);
}

std::optional<std::array<std::uint8_t, 16>> ParseGuidText(std::string_view t) {
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        return std::nullopt;
    std::array<std::uint8_t, 16> text{};
    std::size_t k = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '-') continue;
        const int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        text[k++] = static_cast<std::uint8_t>(hi << 4 | lo);
        ++i;
    }
    // The first three groups are stored little-endian.
    std::array<std::uint8_t, 16> g = text;
    // 00112233-4455-6677 is stored as 33 22 11 00 55 44 77 66, the order GuidText undoes.
    std::reverse(g.begin(), g.begin() + 4);
    std::reverse(g.begin() + 4, g.begin() + 6);
    std::reverse(g.begin() + 6, g.begin() + 8);
    return g;
}

std::optional<std::array<std::uint8_t, 17>> ParseNumericText(std::string_view text, int precision,
                                                             int scale) {
    const auto d = splitDecimal(text);
    if (!d || scale < 0 || scale > 28) return std::nullopt;
    const std::string digits = scaled(*d, static_cast<std::size_t>(scale));
    // A precision of 0 or less turns this check off. Places count as digits: 12.34 at scale 2
    // needs a precision of 4.
    if (precision > 0 && digits != "0" && digits.size() > static_cast<std::size_t>(precision))
        return std::nullopt;
    // 38 nines still fit in 128 bits, whose limit is about 3.4e38.
    if (digits.size() > 38) return std::nullopt;
    // The magnitude as four 32-bit words, least significant first.
    std::array<std::uint32_t, 4> words{};
    for (const char c : digits) {
        std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
        // Multiplies the whole number by ten and adds the digit, carrying from the lowest word up.
        for (auto& w : words) {
            const std::uint64_t cur = std::uint64_t{w} * 10 + carry;
            w = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        if (carry) return std::nullopt;
    }
    std::array<std::uint8_t, 17> s{};
    // A value that rounds to zero loses its sign: "-0.001" at scale 2 is stored as plain zero.
    s[0] = d->negative && digits != "0" ? 0x80 : 0x00;
    for (int k = 0; k < 4; ++k) {
        // The layout NumericText reads: "1.50" at scale 2 is 150, so byte 13 holds 0x96 and the
        // bytes after it zero.
        std::uint8_t* p = &s[1 + 12 - 4 * k];
        for (int b = 0; b < 4; ++b) p[b] = static_cast<std::uint8_t>(words[k] >> (8 * b));
    }
    return s;
}

}  // namespace kelvane::jet
