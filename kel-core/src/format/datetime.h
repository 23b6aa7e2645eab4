// Day numbers and date texts.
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
#include <string>
#include <string_view>
#include <vector>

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

// First days of the calendar blocks of `block_months` months (>= 1) that
// overlap first_day..last_day, in strictly increasing order. Blocks of one
// month start on the first of each month, longer blocks on 1 January; blocks
// of 13 months or more are aligned to the decade (year truncated toward zero
// to a multiple of 10). A start earlier than first_day - 31 * block_months
// is not listed. The list ends where the calendar would wrap past the
// largest day number.
std::vector<int32_t> block_start_days(int32_t first_day, int32_t last_day, int32_t block_months);

// The same starts one at a time, for callers that may stop early.
class BlockStarts {
 public:
  BlockStarts(int32_t first_day, int32_t last_day, int32_t block_months);
  // The next start, or nullopt when the list is exhausted.
  std::optional<int32_t> next();

 private:
  void advance();

  int32_t last_day_;
  int32_t months_;
  int32_t lowest_ = 0;  // starts below this are skipped
  int32_t year_ = 0;
  int32_t month_ = 1;
  int32_t day_ = 0;  // first day of (year_, month_)
  bool done_ = false;
  bool have_prev_ = false;
  int32_t prev_ = 0;  // the previous candidate, to detect a wrap
};

// The date part of a block pathname: two-digit day, month abbreviation,
// year without leading zeros (01JAN2000, 01JAN5, 01JAN-100). Empty if the
// month were outside 1..12.
std::string block_date_text(int32_t n);

}  // namespace kel
