// Date texts and day numbers. The input is a date text; its first four bytes
// are also taken as a day number. Invariants:
//  * date_to_julian(t) is ymd_to_julian of parse_date(t), or kInvalidDay
//    when the text is not a date;
//  * within the meaningful range a day number converts to a calendar date
//    (month 1..12, day 1..31) that converts back to the same day number;
//  * a valid calendar date from parse_date maps to a day number that maps
//    back to the same year, month and day;
//  * every calendar date written in the three text forms parses back to
//    itself.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "kel/dates.h"

namespace {

// The years for which the conversions are exact in both directions: from
// year 5 (earlier years count one day late) to the end of the meaningful
// range.
constexpr int32_t kFirstExactYear = 5;
constexpr int32_t kLastExactYear = 5'800'000;

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t days_in_month(int32_t y, int32_t m) {
  static const int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

bool valid_exact(const kel::Ymd& d) {
  return d.year >= kFirstExactYear && d.year <= kLastExactYear && d.month >= 1 && d.month <= 12 &&
         d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

void check_text(std::string_view text) {
  const auto parsed = kel::parse_date(text);
  const int32_t n = kel::date_to_julian(text);
  if (!parsed) {
    FUZZ_CHECK(n == kel::kInvalidDay);
    return;
  }
  FUZZ_CHECK(n == kel::ymd_to_julian(parsed->year, parsed->month, parsed->day));
  if (valid_exact(*parsed)) FUZZ_CHECK(kel::julian_to_ymd(n) == *parsed);
}

void check_day(int32_t n) {
  const kel::Ymd d = kel::julian_to_ymd(n);
  const int32_t first = kel::ymd_to_julian(kFirstExactYear, 1, 1);
  const int32_t last = kel::ymd_to_julian(kLastExactYear, 12, 31);
  if (n < first || n > last) return;
  FUZZ_CHECK(d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month));
  FUZZ_CHECK(kel::ymd_to_julian(d.year, d.month, d.day) == n);

  // Written out, the date parses back to itself. Years below 100 take the
  // two-digit rule in the month-name and M/D/Y forms, so they are left out.
  if (d.year < 100) return;
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d%s%d", d.day, kMonths[d.month - 1], d.year);
  FUZZ_CHECK(kel::parse_date(buf) == d);
  std::snprintf(buf, sizeof buf, " %d/%d/%d\t", d.month, d.day, d.year);
  FUZZ_CHECK(kel::parse_date(buf) == d);
  std::snprintf(buf, sizeof buf, "%d-%d-%d", d.year, d.month, d.day);
  FUZZ_CHECK(kel::parse_date(buf) == d);
  if (d.year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT12:00", d.year, d.month, d.day);
    FUZZ_CHECK(kel::parse_date(buf) == d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= 4) {
    int32_t n;
    std::memcpy(&n, data, 4);
    check_day(n);
  }
  return 0;
}
