// Calendar blocks: the block starts of a series cut into blocks and the
// date text of a block pathname. Pure functions over day numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kel/dates.h"

namespace kel {

// The month abbreviations of date texts, three letters each, January first.
constexpr std::string_view kMonthNames = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";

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

  // Whether a fresh list with these arguments holds `day`, decided in
  // constant time from the calendar instead of by walking the list;
  // nullopt for block lengths other than 1 month or a whole number of
  // years. Call it before next().
  std::optional<bool> lists(int32_t day) const;

 private:
  void advance();

  int32_t last_day_;
  int32_t months_;
  int32_t lowest_ = 0;  // starts below this are skipped
  int32_t year_ = 0;
  int32_t month_ = 1;
  int32_t first_year_ = 0;  // the year the list starts from (aligned)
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
