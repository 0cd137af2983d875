#include "Clock.h"

#include <cctype>
#include <clocale>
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

// The locale's short date with the year in four digits: the locale's %x is read for a date
// whose day, month and year differ (22 November 1999), and each of its three numbers stands
// for the part of that value; everything between them is kept. A %x of another shape gives
// day/month/year.
std::string FourDigitYearDate(const DateTime& t) {
    static thread_local std::string localeName, pattern;
    const char* current = std::setlocale(LC_TIME, nullptr);
    const std::string name = current ? current : "";
    if (pattern.empty() || name != localeName) {
        localeName = name;
        const std::string probe = Format("%x", DateTime{1999, 11, 22, 0, 0, 0});
        std::string built;
        int parts = 0;
        for (std::size_t i = 0; i < probe.size();) {
            if (!std::isdigit(static_cast<unsigned char>(probe[i]))) {
                built += probe[i] == '%' ? "%%" : std::string(1, probe[i]);
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < probe.size() && std::isdigit(static_cast<unsigned char>(probe[end])))
                ++end;
            const std::string number = probe.substr(i, end - i);
            if (number == "22") {
                built += "%d";
            } else if (number == "11") {
                built += "%m";
            } else if (number == "1999" || number == "99") {
                built += "%Y";
            } else {
                parts = -10;
            }
            ++parts;
            i = end;
        }
        const bool whole = parts == 3 && built.find("%d") != std::string::npos &&
                           built.find("%m") != std::string::npos &&
                           built.find("%Y") != std::string::npos;
        pattern = whole ? built : "%d/%m/%Y";
    }
    // Four digits whatever the locale pads a year to.
    std::string out;
    char buffer[16];
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        const char what = pattern[++i];
        if (what == 'd') {
            std::snprintf(buffer, sizeof buffer, "%02d", t.day);
        } else if (what == 'm') {
            std::snprintf(buffer, sizeof buffer, "%02d", t.month);
        } else if (what == 'Y') {
            std::snprintf(buffer, sizeof buffer, "%04d", t.year);
        } else {
            std::snprintf(buffer, sizeof buffer, "%c", what);
        }
        out += buffer;
    }
    return out;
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
    // Every audit line reads the time: the local time of a second is worked out once.
    thread_local std::time_t lastSecond = -1;
    thread_local DateTime last{};
    if (t != lastSecond) {
        std::tm tm{};
        localtime_r(&t, &tm);
        last = DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour,        tm.tm_min,     tm.tm_sec};
        lastSecond = t;
    }
    return last;
}

std::string SystemClock::shortDate(const DateTime& t) const { return FourDigitYearDate(t); }

std::string SystemClock::longTime(const DateTime& t) const { return Format("%X", t); }

}  // namespace kelvane
