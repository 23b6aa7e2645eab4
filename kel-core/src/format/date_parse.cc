// Parsing of date texts.
//
// The text is trimmed of White_Space and fully upper-cased (ICU, through
// unicode.h) before any form is tried, so "15mar1999" and "ß"-style
// one-to-many mappings behave as the upper-case text would. All positions
// below are byte positions in that UTF-8 text; a number that meets a byte of
// a multi-byte character simply fails to read.
#include <string>

#include "format/dates.h"
#include "format/unicode.h"

namespace kel {

namespace {

// An optional single '+' or '-', then one or more ASCII digits and nothing
// else, in decimal, within the signed 32-bit range.
std::optional<int32_t> read_number(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return std::nullopt;  // beyond any 32-bit value; stops growth
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(v);
}

// Two-digit years of the month-name form: a year text shorter than three
// bytes whose value is below 100 lands in 1950..2049.
int32_t month_form_year(std::string_view text, int32_t value) {
  if (text.size() < 3 && value < 100) return value + (value < 50 ? 2000 : 1900);
  return value;
}

std::optional<Ymd> month_name_form(std::string_view s, size_t p, int32_t month) {
  int32_t day = 1;
  const std::string_view day_text = s.substr(0, p);
  if (!day_text.empty()) {
    const std::optional<int32_t> d = read_number(day_text);
    if (!d) return std::nullopt;
    day = *d;
  }
  const std::string_view year_text = s.substr(p + 3);
  const std::optional<int32_t> y = read_number(year_text);
  if (!y) return std::nullopt;
  return Ymd{month_form_year(year_text, *y), month, day};
}

std::optional<Ymd> iso_form(std::string_view s) {
  const std::optional<int32_t> y = read_number(s.substr(0, 4));
  const std::optional<int32_t> m = read_number(s.substr(5, 2));
  const std::optional<int32_t> d = read_number(s.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  return Ymd{*y, *m, *d};
}

std::optional<Ymd> separated_form(std::string_view s) {
  char sep;
  if (s.find('/') != std::string_view::npos) {
    sep = '/';
  } else if (s.find('-') != std::string_view::npos) {
    sep = '-';
  } else {
    return std::nullopt;
  }
  std::string_view pieces[3];
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    if (count == 3) return std::nullopt;  // a fourth piece
    pieces[count++] = s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (count != 3) return std::nullopt;
  int32_t v[3];
  for (size_t i = 0; i < 3; ++i) {
    const std::optional<int32_t> n = read_number(pieces[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  if (v[0] < 32) {
    // month/day/year, with the two-digit year rule.
    int32_t year = v[2];
    if (year < 50) {
      year += 2000;  // year < 50: no overflow
    } else if (year <= 99) {
      year += 1900;
    }
    return Ymd{year, v[0], v[1]};
  }
  return Ymd{v[0], v[1], v[2]};
}

}  // namespace

std::optional<Ymd> parse_date(std::string_view text) {
  const std::string s = to_upper_full(trim_white_space(text));
  if (s.empty()) return std::nullopt;

  // The first month name in table order that occurs anywhere decides the
  // form, at its leftmost occurrence, even if the form then fails.
  for (int32_t i = 0; i < 12; ++i) {
    const size_t p = s.find(kMonthNames.substr(static_cast<size_t>(i) * 3, 3));
    if (p != std::string::npos) return month_name_form(s, p, i + 1);
  }
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') return iso_form(s);
  return separated_form(s);
}

int32_t date_to_julian(std::string_view text) {
  const std::optional<Ymd> d = parse_date(text);
  return d ? ymd_to_julian(d->year, d->month, d->day) : kInvalidDay;
}

}  // namespace kel
