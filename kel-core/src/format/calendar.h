// The block calendar: how a regular series is cut into block records. The
// interval table (an E part's step and block length), the block starts and
// their date texts, block pathnames and block capacities. The public
// functions of kel/series.h are defined here; this header adds what the
// operations need on top of them. Pure functions over day numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kel/series.h"

namespace kel {

// Parts A..F: all leading and trailing slashes removed, the rest split at
// each slash, the first six pieces kept (missing ones empty). A pathname
// with an empty A part therefore shifts its parts down by one; writers and
// readers split alike, so they still meet.
using PathnameParts = std::array<std::string_view, 6>;
PathnameParts pathname_parts(std::string_view pathname);

// /A/B/C/<block_date_text(first_day)>/E/F/
std::string block_pathname(const PathnameParts& parts, int32_t first_day);
// The same into `out`, replacing its contents (its capacity is reused).
void block_pathname_into(std::string& out, const PathnameParts& parts, int32_t first_day);

// Number of values of `interval_seconds` (> 0) that fit from a block's first
// day to the next block's first day, counted from the first day even for a
// block the series starts inside. Kept in 64 bits: a century of seconds does
// not fit in 32. Never negative (wrapped calendars at the ends of the day
// range give 0).
int64_t block_capacity(int32_t first_day, int32_t months, int32_t interval_seconds);

// The block starts of block_start_days one at a time, for callers that may
// stop early. A start earlier than first_day - 31 * block_months is not
// listed. The list ends where the calendar would wrap past the largest day
// number.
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

}  // namespace kel
