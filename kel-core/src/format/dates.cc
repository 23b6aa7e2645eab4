// Day numbers and block starts.
//
// Invariant: all year and day arithmetic is done modulo 2^32 through the
// helpers below (unsigned operations, then an explicit narrowing), so the
// wrap-around of the format's signed 32-bit arithmetic is reproduced
// without signed overflow. Divisions only ever divide by positive constants,
// so they cannot overflow either.
//
// Every loop has a fixed bound or a strictly increasing control value (see
// BlockStarts), so all of them end for every 32-bit input.
#include "format/dates.h"

#include <cmath>

namespace kel {

namespace {

int32_t narrow(uint32_t v) { return static_cast<int32_t>(v); }  // modular since C++20
int32_t add(int32_t a, int32_t b) { return narrow(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub(int32_t a, int32_t b) { return narrow(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul(int32_t a, int32_t b) { return narrow(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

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

// Block starts. The format's rule steps (year, month) by the block length
// and lists each first day that is not later than last_day. Taken literally,
// a last_day near the largest day number never stops the loop: the first
// days wrap around to negative numbers and stay below last_day forever. The
// list is defined to be increasing, so a first day that is not above the
// previous one means the calendar has wrapped, and the list ends there.
BlockStarts::BlockStarts(int32_t first_day, int32_t last_day, int32_t block_months)
    : last_day_(last_day), months_(block_months < 1 ? 1 : block_months) {
  lowest_ = sub(first_day, mul(31, months_));
  const Ymd d = julian_to_ymd(first_day);
  year_ = d.year;
  month_ = d.month;
  if (months_ >= 2) month_ = 1;
  if (months_ >= 13) year_ -= year_ % 10;  // toward zero: 1995 -> 1990, -15 -> -10
  day_ = ymd_to_julian(year_, month_, 1);
  first_year_ = year_;
  // A start must lie in lowest_..last_day_; when that range is empty (the
  // lower bound wraps for first days near the smallest day number) there is
  // nothing to list, and no reason to walk the calendar.
  if (lowest_ > last_day_) done_ = true;
}

void BlockStarts::advance() {
  // month_ is 1..12 and months_ >= 1, so the sum fits in 64 bits and the
  // year step (at most INT32_MAX / 12) in 32.
  const int64_t m = static_cast<int64_t>(month_) + months_;
  if (m >= 13) {
    year_ = add(year_, static_cast<int32_t>((m - 1) / 12));
    month_ = static_cast<int32_t>((m - 1) % 12 + 1);
  } else {
    month_ = static_cast<int32_t>(m);
  }
  day_ = ymd_to_julian(year_, month_, 1);
}

std::optional<int32_t> BlockStarts::next() {
  // Each pass consumes one candidate whose first day is above the previous
  // one, so the loop ends after at most 2^32 / 28 passes even when every
  // candidate is skipped.
  while (!done_) {
    const int32_t f = day_;
    if (f > last_day_ || (have_prev_ && f <= prev_)) {
      done_ = true;
      break;
    }
    have_prev_ = true;
    prev_ = f;
    advance();
    if (f >= lowest_) return f;
  }
  return std::nullopt;
}

std::optional<bool> BlockStarts::lists(int32_t day) const {
  if (months_ != 1 && months_ % 12 != 0) return std::nullopt;
  // The list is every start of the calendar's blocks from its first entry
  // up to last_day_: its first entry bounds it below, and a start is the
  // first day of a month (of January for blocks of years) whose year is a
  // whole number of block lengths from the year the list starts from.
  BlockStarts fresh = *this;
  const std::optional<int32_t> first = fresh.next();
  if (!first || day < *first || day > last_day_) return false;
  // The month whose first day `day` is: julian_to_ymd's own month, or a
  // neighbour where the early years' rule makes two dates share a number.
  const Ymd d = julian_to_ymd(day);
  for (int32_t step = -1; step <= 1; ++step) {
    int32_t year = d.year;
    int32_t month = d.month + step;
    if (month < 1) {
      month = 12;
      year = sub(year, 1);
    } else if (month > 12) {
      month = 1;
      year = add(year, 1);
    }
    if (ymd_to_julian(year, month, 1) != day) continue;
    if (months_ == 1) return true;
    const int64_t years = months_ / 12;
    if (month == 1 && (static_cast<int64_t>(year) - first_year_) % years == 0) return true;
  }
  return false;
}

std::vector<int32_t> block_start_days(int32_t first_day, int32_t last_day, int32_t block_months) {
  std::vector<int32_t> out;
  BlockStarts starts(first_day, last_day, block_months);
  while (std::optional<int32_t> f = starts.next()) out.push_back(*f);
  return out;
}

std::string block_date_text(int32_t n) {
  const Ymd d = julian_to_ymd(n);
  if (d.month < 1 || d.month > 12) return std::string();
  std::string day = std::to_string(d.day);
  if (day.size() < 2) day.insert(0, 2 - day.size(), '0');
  std::string out = std::move(day);
  out.append(kMonthNames.substr(static_cast<size_t>(d.month - 1) * 3, 3));
  out.append(std::to_string(d.year));
  return out;
}

}  // namespace kel
