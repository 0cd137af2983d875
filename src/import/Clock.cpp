#include "Clock.h"

#include <cstdio>
#include <ctime>

namespace kelvane {

namespace {

// A broken-down time for strftime; the weekday and day of the year are worked out too, since
// some locales' formats use them.
std::tm ToTm(const DateTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    std::tm calendar = tm;
    const std::time_t asUtc = timegm(&calendar);
    std::tm filled{};
    if (asUtc != static_cast<std::time_t>(-1) && gmtime_r(&asUtc, &filled)) {
        tm.tm_wday = filled.tm_wday;
        tm.tm_yday = filled.tm_yday;
    }
    tm.tm_isdst = -1;
    return tm;
}

std::string Format(const char* format, const DateTime& t) {
    const std::tm tm = ToTm(t);
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace

std::string GeneralDate(const Clock& clock, const DateTime& t) {
    std::string text = clock.shortDate(t);
    if (t.hour != 0 || t.minute != 0 || t.second != 0) {
        text += ' ';
        text += clock.longTime(t);
    }
    return text;
}

std::string DateText(const DateTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d%02d%04d", t.day, t.month, t.year);
    return buffer;
}

DateTime SystemClock::now() const {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string SystemClock::shortDate(const DateTime& t) const { return Format("%x", t); }

std::string SystemClock::longTime(const DateTime& t) const { return Format("%X", t); }

}  // namespace kelvane
