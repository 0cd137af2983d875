#pragma once

#include <ctime>
#include <string>

#include "import/Clock.h"

namespace kelvane::test {

// A clock that stands still at a time the test sets, with date and time formats the test
// chooses (strftime formats; day/month/year and a 24-hour clock unless told otherwise).
class FixedClock : public Clock {
public:
    DateTime time{2025, 3, 3, 14, 5, 9};
    std::string dateFormat = "%d/%m/%Y";
    std::string timeFormat = "%H:%M:%S";

    DateTime now() const override { return time; }
    std::string shortDate(const DateTime& t) const override { return format(dateFormat, t); }
    std::string longTime(const DateTime& t) const override { return format(timeFormat, t); }

private:
    static std::string format(const std::string& f, const DateTime& t) {
        std::tm tm{};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        tm.tm_sec = t.second;
        char buffer[128];
        return std::string(buffer, std::strftime(buffer, sizeof buffer, f.c_str(), &tm));
    }
};

}  // namespace kelvane::test
