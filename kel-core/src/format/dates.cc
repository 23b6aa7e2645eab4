// Day numbers.
//
// Invariant: all year and day arithmetic is done modulo 2^32 through the
// helpers below (unsigned operations, then an explicit narrowing), so the
// wrap-around of the format's signed 32-bit arithmetic is reproduced
// without signed overflow. Divisions only ever divide by positive constants,
// so they cannot overflow either.
//
// Every loop has a fixed bound, so all of them end for every 32-bit input.
#include "format/dates.h"

#include <cmath>

namespace kel {

namespace {

using wrap32::add;
using wrap32::mul;
using wrap32::narrow;
using wrap32::sub;

constexpr int32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Day number of 1 January of year 0 is -693959; this constant aligns the
// count of days since year 0 with day 1 = 1 January 1900.
constexpr int32_t kEpochOffset = 693960;
constexpr double kDaysPerYear = 365.2425;
constexpr int kYearSearch = 100;

bool is_leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

int32_t ymd_to_julian(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12) {
    const int32_t q = month / 12;     // truncated toward zero
    const int32_t r = month - 12 * q;  // |12q| <= |month|: no overflow
    year = add(year, q);
    if (r <= 0) {
      year = sub(year, 1);
      month = r + 12;
    } else {
      month = r;
    }
  }
  // Leap days before the year. The early-year rule is the format's own
  // (it shifts years 4 and earlier by one day) and must be kept as is.
  int32_t leaps;
  if (year >= 5) {
    const int32_t y = year - 1;
    leaps = y / 4 + y / 400 - y / 100;
  } else if (year >= 1) {
    leaps = 1;
  } else {
    const int32_t y = year + 1;  // year <= 0: no overflow
    leaps = y / 4 + y / 400 - y / 100;
  }
  int32_t correction = 0;
  if (is_leap(year)) {
    if (year >= 0 && month >= 3) correction = 1;
    if (year < 0 && month <= 2) correction = -1;
  }
  int32_t r = add(day, leaps);
  r = add(r, correction);
  r = add(r, mul(365, year));
  r = add(r, kDaysBeforeMonth[month - 1]);
  return sub(r, kEpochOffset);
}

Ymd julian_to_ymd(int32_t n) {
  // The estimate is at most one year off within the meaningful range; the
  // search is bounded anyway because wrapped values need not converge.
  double estimate = static_cast<double>(add(n, kEpochOffset)) / kDaysPerYear;
  estimate = std::fmax(-2147483648.0, std::fmin(2147483647.0, estimate));
  const auto e = static_cast<int32_t>(std::trunc(estimate));

  int32_t year;
  if (e <= 0) {
    year = sub(e, kYearSearch);
    for (int i = 0; i < kYearSearch; ++i) {
      const int32_t y = sub(e, i);
      if (ymd_to_julian(y, 1, 1) <= n) {
        year = y;
        break;
      }
    }
  } else {
    year = add(e, kYearSearch - 1);
    for (int i = 0; i < kYearSearch; ++i) {
      const int32_t y = add(e, i);
      if (ymd_to_julian(y, 1, 1) > n) {
        year = sub(y, 1);
        break;
      }
    }
  }

  // Month: start from the day of year / 28 and scan upward; the scan ends
  // at month 12 at the latest. Over all 2^32 day numbers the start is never
  // below -12 (wrapped values whose year search fell back), so the scan
  // takes at most 25 steps; months below 1 fold into the previous year.
  int32_t k = sub(n, ymd_to_julian(year, 1, 1)) / 28 + 1;
  if (k > 12) k = 12;
  int32_t month;
  for (;;) {
    if (n < ymd_to_julian(year, k, 1)) {
      month = k - 1;
      break;
    }
    if (k >= 12) {
      month = 12;
      break;
    }
    ++k;
  }
  if (month < 1) month = 1;
  const int32_t day = add(sub(n, ymd_to_julian(year, month, 1)), 1);
  return Ymd{year, month, day};
}

}  // namespace kel
