// Series in calendar blocks: the interval an E part names, the calendar
// that cuts a regular series into block records, and what the series
// operations of kel::File hand out. Everything outside the core that needs
// a block's start, pathname or capacity asks here; no other copy of these
// rules exists.
//
// Day numbers are those of kel/dates.h (day 1 = 1 January 1900). All
// functions here are pure: no file access, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// An interval a regular series' E part may name.
struct Interval {
  std::string_view name;  // upper case, as in the table
  // The fixed step in seconds, or 0 for the calendar intervals (1MON,
  // 1MONTH, 1YEAR), whose step is `months` instead.
  int32_t seconds = 0;
  int32_t months = 0;
  // The length of one block record: 1 (a month), 12 (a year), 120 (a
  // decade) or 1200 (a century).
  int32_t block_months = 1;
};

// Every interval, in the table's order.
std::span<const Interval> intervals();

// The interval an E part names, matched after full Unicode upper-casing;
// nullopt for a name outside the table.
std::optional<Interval> interval_of(std::string_view e_part);

// The block length of an E part: its interval's, 1 month for a name
// outside the table.
int32_t block_months(std::string_view e_part);

// The first days of the blocks of `block_months` months (>= 1) that
// overlap first_day..last_day, increasing. Monthly blocks start on the
// first of each month, longer ones on 1 January; blocks of more than a year
// count from the decade of first_day's year (its year truncated toward zero
// to a multiple of 10) in steps of their length.
std::vector<int32_t> block_start_days(int32_t first_day, int32_t last_day, int32_t block_months);

// The first day of the block a series starting on `day` stores `day` in:
// the first entry of block_start_days(day, day, block_months).
int32_t block_start(int32_t day, int32_t block_months);

// The first day of the block after the one starting on `start`: the first
// of the month `block_months` months after start's month.
int32_t next_block_start(int32_t start, int32_t block_months);

// The D part of the block starting on `day`: 01JAN2000, 01JAN5, 01JAN0.
// Any day gives its own date in the same form (15MAR2020).
std::string block_date_text(int32_t day);

// The day a D part names as a block writer wrote it: the inverse of
// block_date_text (two-digit day, month name, the year as written, so
// 01JAN5 is year 5 and 01JAN99 year 99), or for any other text the day
// parse_date reads (where a year of one or two digits means 1950..2049).
// nullopt when the text is no date.
std::optional<int32_t> block_day(std::string_view d_part);

// `pathname` with its D part replaced by block_date_text(day). Parts are
// split as the series operations split them: leading and trailing slashes
// removed, the first six pieces kept.
std::string block_pathname(std::string_view pathname, int32_t day);

// Values of `interval` a block starting on `start` holds, counted from its
// first day: the days to the next block start times 86400 over the step
// (truncated; 0 where the calendar wraps), or block_months / months for a
// calendar interval.
int64_t block_capacity(int32_t start, const Interval& interval);

// The block an irregular series' E part cuts it into: IR-DAY a day,
// IR-MONTH a month, IR-YEAR a calendar year, IR-DECADE ten years from a year
// divisible by 10, IR-CENTURY a hundred from one divisible by 100. Each
// block is one record whose D part is the block's first day; its times
// count from that day's midnight.
struct IrregularBlock {
  int32_t months = 0;  // 1, 12, 120 or 1200; 0 for a block of days
  int32_t days = 0;    // 1 for IR-DAY
};

// The block an irregular E part names, matched after full Unicode
// upper-casing; nullopt for any other name (such a series is kept in one
// record).
std::optional<IrregularBlock> irregular_block_of(std::string_view e_part);

// The first day of the block holding `day`, and the first day after the
// block starting on `start`.
int32_t irregular_block_start(int32_t day, const IrregularBlock& block);
int32_t irregular_block_end(int32_t start, const IrregularBlock& block);

// The blocks of a regular series read together (File::read_ts_blocks): the
// values of every block record found, joined in block order, with each
// block's first day and the number of values it gave.
struct SeriesBlocks {
  std::vector<double> values;
  std::vector<int32_t> first_days;
  std::vector<int64_t> counts;
  std::string units;      // of the first block found: units, U+0000, data type
  std::string data_type;  // header text 3 of the first block found
};

// One irregular record read whole by one lookup (File::read_ts_irregular):
// its values and its times, which always have the same length.
struct IrregularSeries {
  std::vector<double> values;
  std::vector<int32_t> times;
  int32_t time_granularity_seconds = 0;
  std::string units;  // units, U+0000, data type
  std::string data_type;
};

// What one irregular record's times span (File::irregular_spans), from its
// times area and internal header alone: the least and the greatest stored
// time (0 when it holds none) and the granularity that scales them, as the
// record holds them, with its units and data type. The times are stored in
// any order, so both come from every time.
struct IrregularTimeSpan {
  int64_t count = 0;
  int32_t first = 0;
  int32_t last = 0;
  int32_t time_granularity_seconds = 0;
  std::string units;  // as ts_retrieve_info splits them
  std::string data_type;
};

// One series of the condensed listing (File::series_list): the time
// series records whose pathnames share parts A, B, C, E and F (compared
// after full upper-casing), taken together.
struct SeriesSummary {
  // /A/B/C//E/F/, the parts as the first record listed spells them.
  std::string pathname;
  bool irregular = false;  // the kind of the first record listed: 110..119
  // The records in time order: by the day of their D part (block_day;
  // records whose D part is no date first), ties in catalog order.
  std::vector<std::string> blocks;
  std::optional<int32_t> first_day;  // the first and the last record's day
  std::optional<int32_t> last_day;
  int64_t count = 0;  // values of all records
  std::string units;  // the first record's
  std::string data_type;
  // A regular series: the positions of the first value of the first record
  // and of the last value of the last record that are not NaN (-1 when
  // every value there is NaN), and the last record's number of values.
  int64_t first_present = -1;
  int64_t last_present = -1;
  int64_t last_count = 0;
  // An irregular series: its earliest and latest time, in seconds from the
  // midnight of day 0 (a record whose D part is no date counts from there).
  std::optional<int64_t> first_time;
  std::optional<int64_t> last_time;
};

}  // namespace kel
