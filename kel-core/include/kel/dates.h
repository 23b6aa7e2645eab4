// Day numbers and date texts: the calendar the format counts in.
//
// A day number is a signed 32-bit count of days: day 1 is 1 January 1900,
// day 0 is 31 December 1899, earlier days are negative. Years are numbered
// astronomically (there is a year 0) and follow the Gregorian leap rule in
// every year. Arithmetic on years and day numbers wraps like two's-complement
// 32-bit integers; results are meaningful for years within about +-5,800,000
// and wrap outside that range, but every function here returns for every
// 32-bit input: the conversions after a few dozen steps at most, the block
// listing after at most one step per block of the calendar (2^32 / 28).
//
// Everything here is pure: no file access, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kel {

// The day number date_to_julian gives for a text that is not a date.
constexpr int32_t kInvalidDay = INT32_MIN;

struct Ymd {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  bool operator==(const Ymd&) const = default;
};

// Day number of a calendar date that need not be valid: a month outside
// 1..12 is folded into the year, a day outside the month counts on from the
// month's first day. Years 4 and earlier come out one day later than the
// proleptic Gregorian count (31 December 4 and 1 January 5 are both -692133).
int32_t ymd_to_julian(int32_t year, int32_t month, int32_t day);

// The calendar date of a day number; month 1..12 and day 1..31 throughout
// the meaningful range, where ymd_to_julian of the result gives n back
// (from 1 January of year 5 on).
Ymd julian_to_ymd(int32_t n);

// Parses a date in one of three forms, after trimming White_Space and full
// Unicode upper-casing:
//   month name  [day]MON[year]   e.g. 01JAN2000, JAN2000, 1JAN99
//   ISO         YYYY-MM-DD...    (anything from byte 10 on is ignored)
//   separated   M/D/Y, Y/M/D, M-D-Y, Y-M-D (the first value < 32 means M/D/Y)
// Two-digit years of the month-name and M/D/Y forms are placed in 1950..2049.
// Values are returned as read, without any range check. nullopt when the
// text is not a date.
std::optional<Ymd> parse_date(std::string_view text);

// ymd_to_julian of parse_date, or kInvalidDay.
int32_t date_to_julian(std::string_view text);

}  // namespace kel
