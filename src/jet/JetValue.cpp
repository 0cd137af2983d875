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
        if (digits.size() <= static_cast<std::size_t>(scale))
            digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
    }
    if (negative) digits.insert(0, 1, '-');
    return digits;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), for any day count.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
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
        const std::uint8_t* p = &s[1 + 12 - 4 * k];
        words[k] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::string digits;
    // Repeated division by ten of the 128-bit number.
    auto isZero = [&] { return !(words[0] | words[1] | words[2] | words[3]); };
    while (!isZero()) {
        std::uint64_t rest = 0;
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
    if (scale < 0 || scale > 38) scale = 0;
    const bool negative = (s[0] & 0x80) != 0 && digits.find_first_not_of('0') != std::string::npos;
    return placeDecimals(digits, scale, negative);
}

bool AppendDateText(double days, std::string& out) {
    // Outside about the years 1 to 9999 a day count is no date a calendar text can show.
    if (!(days > -693960.0 && days < 2958466.0)) return false;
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
    if (y < 1 || y > 9999) return false;
    const auto secs = ms / 1000;
    char buf[24] = "0000-00-00 00:00:00.000";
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
    out.append(buf, ms % 1000 ? 23 : 19);
    return true;
}

std::optional<std::string> DateText(double days) {
    std::string out;
    if (!AppendDateText(days, out)) return std::nullopt;
    return out;
}

double SingleAsReal(float value) {
    if (!std::isfinite(value)) return value;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

std::string GuidText(std::span<const std::uint8_t, 16> g) {
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return buf;
}

}  // namespace kelvane::jet
