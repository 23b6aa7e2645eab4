// The block calendar.
//
// Invariants: one table names every interval (kIntervals); a block's end
// is always next_block_start of its start, for the capacity and for the
// writers alike; year and day arithmetic wraps modulo 2^32 as in
// format/dates.cc (unsigned operations, then a narrowing), so no signed
// overflow occurs; every loop has a strictly increasing control value
// (see BlockStarts) and ends for every 32-bit input.
#include "format/calendar.h"

#include <algorithm>

#include "format/dates.h"
#include "format/unicode.h"
#include "format/words.h"

namespace kel {

namespace {

using wrap32::add;
using wrap32::mul;
using wrap32::sub;

constexpr int64_t kSecondsPerDay = 86400;

constexpr Interval kIntervals[] = {
    {"1MIN", 60, 0, 1},       {"1MINUTE", 60, 0, 1},    {"2MIN", 120, 0, 1},      {"3MIN", 180, 0, 1},
    {"5MIN", 300, 0, 1},      {"6MIN", 360, 0, 1},      {"10MIN", 600, 0, 1},     {"15MIN", 900, 0, 1},
    {"20MIN", 1200, 0, 1},    {"30MIN", 1800, 0, 1},    {"1HOUR", 3600, 0, 1},    {"2HOUR", 7200, 0, 1},
    {"3HOUR", 10800, 0, 1},   {"4HOUR", 14400, 0, 1},   {"6HOUR", 21600, 0, 1},   {"8HOUR", 28800, 0, 1},
    {"12HOUR", 43200, 0, 1},  {"1DAY", 86400, 0, 12},   {"1WEEK", 604800, 0, 12}, {"1MON", 0, 1, 120},
    {"1MONTH", 0, 1, 120},    {"1YEAR", 0, 12, 1200},
};

}  // namespace

std::span<const Interval> intervals() { return kIntervals; }

std::optional<Interval> interval_of(std::string_view e_part) {
  const std::string upper = to_upper_full(e_part);
  for (const Interval& i : kIntervals) {
    if (upper == i.name) return i;
  }
  return std::nullopt;
}

int32_t block_months(std::string_view e_part) {
  const std::optional<Interval> i = interval_of(e_part);
  return i ? i->block_months : 1;
}

PathnameParts pathname_parts(std::string_view pathname) {
  size_t begin = 0;
  size_t end = pathname.size();
  while (begin < end && pathname[begin] == '/') ++begin;
  while (end > begin && pathname[end - 1] == '/') --end;
  std::string_view rest = pathname.substr(begin, end - begin);

  PathnameParts parts{};
  if (rest.empty()) return parts;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t slash = rest.find('/');
    parts[i] = rest.substr(0, slash);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

void block_pathname_into(std::string& out, const PathnameParts& parts, int32_t first_day) {
  const std::string date = block_date_text(first_day);
  out.clear();
  out.reserve(7 + date.size() + parts[0].size() + parts[1].size() + parts[2].size() + parts[4].size() +
              parts[5].size());
  out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    out.append(i == 3 ? std::string_view(date) : parts[i]);
    out.push_back('/');
  }
}

std::string block_pathname(const PathnameParts& parts, int32_t first_day) {
  std::string out;
  block_pathname_into(out, parts, first_day);
  return out;
}

std::string block_pathname(std::string_view pathname, int32_t day) {
  return block_pathname(pathname_parts(pathname), day);
}

std::optional<int32_t> block_day(std::string_view d_part) {
  const std::string text = to_upper_full(trim_white_space(d_part));
  // The form block_date_text writes: DD, a month name, an optional '-' and
  // the year's digits without leading zeros.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.size() >= 6 && digit(text[0]) && digit(text[1])) {
    const size_t month = kMonthNames.find(std::string_view(text).substr(2, 3));
    std::string_view year = std::string_view(text).substr(5);
    const bool negative = !year.empty() && year.front() == '-';
    if (negative) year.remove_prefix(1);
    const bool digits = !year.empty() && year.size() <= 7 && std::all_of(year.begin(), year.end(), digit) &&
                        (year.size() == 1 || year.front() != '0');
    if (month != std::string_view::npos && month % 3 == 0 && digits) {
      int32_t y = 0;
      for (const char c : year) y = y * 10 + (c - '0');
      const int32_t d = (text[0] - '0') * 10 + (text[1] - '0');
      return ymd_to_julian(negative ? -y : y, static_cast<int32_t>(month / 3) + 1, d);
    }
  }
  const std::optional<Ymd> date = parse_date(d_part);
  if (!date) return std::nullopt;
  return ymd_to_julian(date->year, date->month, date->day);
}

int32_t next_block_start(int32_t start, int32_t months) {
  const Ymd d = julian_to_ymd(start);
  // month 1..12 plus a block length of at most 1200: no overflow in 64 bits.
  const int64_t l = static_cast<int64_t>(d.month) + months;
  return l > 12 ? ymd_to_julian(low32(static_cast<int64_t>(d.year) + 1), low32(l - 12), 1)
                : ymd_to_julian(d.year, static_cast<int32_t>(l), 1);
}

int32_t block_start(int32_t day, int32_t months) {
  BlockStarts starts(day, day, months);
  return starts.next().value_or(day);
}

int64_t block_capacity(int32_t first_day, int32_t months, int32_t interval_seconds) {
  if (interval_seconds <= 0) return 0;
  const int64_t days = static_cast<int64_t>(next_block_start(first_day, months)) - first_day;  // |days| < 2^33
  if (days <= 0) return 0;  // only where the calendar wraps
  return days * kSecondsPerDay / interval_seconds;
}

int64_t block_capacity(int32_t start, const Interval& interval) {
  if (interval.months > 0) return interval.block_months / interval.months;
  return block_capacity(start, interval.block_months, interval.seconds);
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
