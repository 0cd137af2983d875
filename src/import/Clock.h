#pragma once

#include <memory>
#include <string>

namespace kelvane {

// A local date and time to the second.
struct DateTime {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The clock and the system's date and time formats: the one seam through which the run reads
// the time, so that tests can fix it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;
    // The system's short date with a four-digit year, e.g. 03/03/2025.
    virtual std::string shortDate(const DateTime& t) const = 0;
    // The system's long time, e.g. 14:05:09.
    virtual std::string longTime(const DateTime& t) const = 0;
};

// The general date form: short date, a space, long time; the date alone at exactly midnight.
std::string GeneralDate(const Clock& clock, const DateTime& t);

// Eight characters DDMMYYYY.
std::string DateText(const DateTime& t);

// The machine's clock and the C library's locale (LC_TIME): the short date in the order of
// day, month and year that %x gives, with the year in four digits; the long time as %X.
class SystemClock : public Clock {
public:
    DateTime now() const override;
    std::string shortDate(const DateTime& t) const override;
    std::string longTime(const DateTime& t) const override;
};

}  // namespace kelvane
