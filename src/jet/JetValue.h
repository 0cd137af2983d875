#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::jet {

// Exact texts for the Jet values that neither an SQLite integer nor a real holds exactly.

// A Currency value (a 64-bit count of ten-thousandths) as decimal text with four places:
// "-12.3400".
std::string CurrencyText(std::int64_t tenThousandths);
// The same appended to `out`.
void AppendCurrencyText(std::int64_t tenThousandths, std::string& out);

// A Numeric (Decimal) value: a sign byte (0x80 for negative) and a 96- to 128-bit magnitude
// stored as four 32-bit little-endian words, the most significant first; as decimal text with
// `scale` places ("-1.50" for scale 2).
std::string NumericText(std::span<const std::uint8_t, 17> stored, int scale);

// A Date/Time value (days since 1899-12-30; the fraction, unsigned, is the time of day) as
// "YYYY-MM-DD HH:MM:SS", with ".mmm" when the value holds milliseconds, in the proleptic
// Gregorian calendar. Nothing when the date falls outside the years 1 to 9999 (or is not a
// number): the caller keeps such a value as it is.
std::optional<std::string> DateText(double days);
// The same appended to `out`; false (and `out` as it was) when there is no calendar text.
bool AppendDateText(double days, std::string& out);

// A Single as the double of the shortest decimal that reads back as the same float: the value
// the operator typed (0.15, not 0.15000000596).
double SingleAsReal(float value);

// A GUID (Replication ID) as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; the first three groups
// are stored little-endian.
std::string GuidText(std::span<const std::uint8_t, 16> stored);

// The other way, for the writer: the stored values of those texts. Each gives nothing for a
// text not of its form (or out of its type's range).

// "-12.34" (up to four places; more are rounded half away from zero) as ten-thousandths.
std::optional<std::int64_t> ParseCurrencyText(std::string_view text);
// "YYYY-MM-DD", optionally followed by " HH:MM", ":SS" and ".mmm" (or a 'T' for the space),
// years 1 to 9999, as a Date/Time value.
std::optional<double> ParseDateText(std::string_view text);
// A Date/Time value of a calendar date and a time of day in milliseconds.
double DateValue(std::int64_t year, unsigned month, unsigned day, std::int64_t milliseconds);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional) as stored.
std::optional<std::array<std::uint8_t, 16>> ParseGuidText(std::string_view text);
// A decimal text as a Numeric value of `scale` places and at most `precision` digits; more
// places than the scale are rounded half away from zero.
std::optional<std::array<std::uint8_t, 17>> ParseNumericText(std::string_view text, int precision,
                                                             int scale);

}  // namespace kelvane::jet
