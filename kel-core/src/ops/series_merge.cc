// Merging writes of series.
//
// Invariants: every stored record a merge reads is read under the write
// lock the operation holds from its first read to its last store, after
// lock_for_write caught the handle up, so no other writer's record can
// land between the read and the store; nothing is stored before every
// input check and every read has succeeded; all records of one call are
// stored in one run (store_records), whose record images view buffers
// that live until the run is stored.
#include "ops/series_merge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <unordered_set>
#include <vector>

#include "format/bins.h"
#include "format/calendar.h"
#include "format/dates.h"
#include "format/hash.h"
#include "format/unicode.h"
#include "ops/catalog.h"
#include "ops/irregular_blocks.h"
#include "ops/lookups.h"
#include "ops/store.h"
#include "records/timeseries.h"

namespace kel {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kAutoGranularities[] = {86400, 3600, 60, 1};

bool is_regular_type(int32_t type) { return type >= 100 && type <= 109; }

// The stored record at `pathname` when it is of a type `wanted` accepts. A
// deleted record is not stored as far as a merge goes: its values never come
// back through a write into its period.
Result<std::optional<RecordInfo>> stored_record(NativeFile& file, const std::string& pathname,
                                                bool (*wanted)(int32_t)) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_live_record(file.os, file.header, pathname));
  if (info && !wanted(info->record_type())) info.reset();
  return info;
}

// One block of a regular write: values [from, from + count) of the
// caller's array at positions [position, position + count) of the block.
struct BlockPiece {
  int32_t day = 0;
  int64_t position = 0;
  size_t from = 0;
  size_t count = 0;
};

}  // namespace

Status merge_ts(NativeFile& file, std::string_view pathname, int32_t block_day, int64_t position,
                std::span<const double> values, std::string_view units, std::string_view data_type) {
  KEL_TRY(validate_pathname(pathname));
  const PathnameParts parts = pathname_parts(pathname);
  const std::optional<Interval> interval = interval_of(parts[4]);
  if (!interval) return CoreError::invalid_input("Unknown interval: " + std::string(parts[4]));
  if (values.empty()) return CoreError::invalid_input("Values array is empty");
  if (block_start(block_day, interval->block_months) != block_day) {
    return CoreError::invalid_input("Not the first day of a block: " + std::to_string(block_day));
  }

  // The blocks the values fill, in order.
  std::vector<BlockPiece> pieces;
  int32_t day = block_day;
  size_t from = 0;
  while (from < values.size()) {
    const int64_t capacity = block_capacity(day, *interval);
    if (position < 0 || position >= capacity) {
      return CoreError::invalid_input("Position " + std::to_string(position) + " is past the end of its block");
    }
    const size_t count = static_cast<size_t>(std::min<int64_t>(capacity - position, values.size() - from));
    pieces.push_back({day, position, from, count});
    from += count;
    position = 0;
    const int32_t next = next_block_start(day, interval->block_months);
    if (next <= day) return CoreError::invalid_input("The calendar ends before the values do");  // wrapped
    day = next;
  }

  // The first and the last block keep what their stored records hold
  // elsewhere; the others are replaced whole.
  std::vector<std::vector<double>> merged(pieces.size());
  std::vector<PendingRecord> run;
  run.reserve(pieces.size());
  for (size_t k = 0; k < pieces.size(); ++k) {
    const BlockPiece& p = pieces[k];
    std::string block = block_pathname(parts, p.day);
    KEL_TRY(validate_pathname(block));
    const std::span<const double> piece = values.subspan(p.from, p.count);
    const size_t end = static_cast<size_t>(p.position) + p.count;
    std::vector<double>& out = merged[k];
    if (k == 0 || k + 1 == pieces.size()) {
      KEL_ASSIGN(std::optional<RecordInfo> info, stored_record(file, block, is_regular_type));
      if (info) {
        KEL_ASSIGN(TimeSeriesData stored, decode_ts(file.os, *info));
        if (p.position != 0 || stored.values.size() > end) {
          out = std::move(stored.values);
          if (out.size() < end) out.resize(end, std::nan(""));
        }
      }
    }
    std::span<const double> image_values = piece;
    if (!out.empty() || p.position != 0) {
      if (out.empty()) out.assign(end, std::nan(""));
      std::copy(piece.begin(), piece.end(), out.begin() + p.position);
      image_values = out;
    }
    KEL_ASSIGN(RecordImage image, encode_ts(image_values, units, data_type));
    run.push_back({std::move(block), std::move(image)});
  }
  return store_records(file, run);
}

namespace {

// Times and values of one irregular record to be written.
struct IrregularPiece {
  std::string pathname;
  int32_t day = 0;                 // the midnight its times count from
  std::vector<int64_t> times;      // seconds from day 0's midnight
  std::vector<double> values;
  std::vector<int32_t> stored;     // the times as stored, once the granularity is chosen
};

int32_t day_of_seconds(int64_t seconds) {
  // Floor division: a time before day 0's midnight lies on a negative day.
  int64_t d = seconds / kSecondsPerDay;
  if (seconds % kSecondsPerDay < 0) --d;
  return static_cast<int32_t>(d);
}

// The series' irregular records (parts A, B, C, E and F equal after full
// upper-casing), by the day their times count from (0 for a D part that is
// not a date); the first pathname listed for each day.
Result<std::map<int32_t, std::string>> irregular_records(NativeFile& file, const PathnameParts& parts) {
  std::string filter = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    // A part holding a wildcard character is compared below only.
    if (i != 3 && parts[i].find('*') == std::string_view::npos) filter.append(parts[i]);
    filter.push_back('/');
  }
  std::array<std::string, 6> want;
  for (size_t i = 0; i < parts.size(); ++i) want[i] = to_upper_full(parts[i]);
  std::map<int32_t, std::string> out;
  KEL_TRY(catalog_each(file, std::string_view(filter), [&](const CatalogView& entry) {
    if (entry.record_type != rt::kIrregularTs) return true;
    const PathnameParts found = pathname_parts(entry.pathname);
    for (size_t i : {0, 1, 2, 4, 5}) {
      if (to_upper_full(found[i]) != want[i]) return true;
    }
    out.emplace(block_day(found[3]).value_or(0), std::string(entry.pathname));
    return true;
  }));
  return out;
}

// Merges the stored record's times and values into `piece` (see
// merge_ts_irregular).
Status merge_stored(NativeFile& file, IrregularPiece& piece) {
  KEL_ASSIGN(std::optional<RecordInfo> info, stored_record(file, piece.pathname, [](int32_t type) {
               return type == rt::kIrregularTs;
             }));
  if (!info) return ok_status();
  KEL_ASSIGN(TimeSeriesData stored, decode_ts(file.os, *info));
  KEL_ASSIGN(IrregularTimes stored_times, decode_ts_times(file.os, *info));
  if (stored.values.size() != stored_times.times.size()) return ok_status();
  const int64_t base = static_cast<int64_t>(piece.day) * kSecondsPerDay;
  const int64_t g = stored_times.time_granularity_seconds;
  const std::unordered_set<int64_t> fresh(piece.times.begin(), piece.times.end());
  std::vector<int64_t> times;
  std::vector<double> values;
  for (size_t i = 0; i < stored.values.size(); ++i) {
    const int64_t t = base + static_cast<int64_t>(stored_times.times[i]) * g;
    if (fresh.count(t) != 0) continue;
    times.push_back(t);
    values.push_back(stored.values[i]);
  }
  if (times.empty()) return ok_status();
  times.insert(times.end(), piece.times.begin(), piece.times.end());
  values.insert(values.end(), piece.values.begin(), piece.values.end());
  std::vector<size_t> order(times.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return times[a] < times[b]; });
  piece.times.resize(order.size());
  piece.values.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    piece.times[i] = times[order[i]];
    piece.values[i] = values[order[i]];
  }
  return ok_status();
}

// The first granularity of `choices` that divides every time's offset from
// the piece's midnight and keeps each quotient within 32 bits (the stored
// times are then set), or 0.
int32_t choose_granularity(IrregularPiece& piece, std::span<const int32_t> choices) {
  const int64_t base = static_cast<int64_t>(piece.day) * kSecondsPerDay;
  for (const int32_t g : choices) {
    bool fits = true;
    for (const int64_t t : piece.times) {
      const int64_t offset = t - base;
      const int64_t q = offset / g;
      if (offset % g != 0 || q < std::numeric_limits<int32_t>::min() || q > std::numeric_limits<int32_t>::max()) {
        fits = false;
        break;
      }
    }
    if (!fits) continue;
    piece.stored.resize(piece.times.size());
    for (size_t i = 0; i < piece.times.size(); ++i) piece.stored[i] = static_cast<int32_t>((piece.times[i] - base) / g);
    return g;
  }
  return 0;
}

}  // namespace

Result<int32_t> merge_ts_irregular(NativeFile& file, std::string_view pathname, std::span<const int64_t> times,
                                   std::span<const double> values, int32_t granularity, std::string_view units,
                                   std::string_view data_type) {
  KEL_TRY(validate_pathname(pathname));
  if (values.empty() || times.empty()) return CoreError::invalid_input("Values or times array is empty");
  if (values.size() != times.size()) return CoreError::invalid_input("Times and values must have same length");
  const PathnameParts parts = pathname_parts(pathname);

  std::vector<IrregularPiece> pieces;
  if (!trim_white_space(parts[3]).empty()) {
    const std::optional<int32_t> day = block_day(parts[3]);
    if (!day) return CoreError::invalid_input("Not a date: " + std::string(parts[3]));
    pieces.push_back({std::string(pathname), *day, {times.begin(), times.end()}, {values.begin(), values.end()}, {}});
  } else {
    KEL_ASSIGN(const auto records, irregular_records(file, parts));
    if (const std::optional<IrregularBlock> block = irregular_block_of(parts[4])) {
      // Cut into the blocks the E part names (ops/irregular_blocks.h).
      KEL_ASSIGN(IrregularRouting routing, route_irregular_times(file, parts, *block, records, times));
      for (auto& [day, name] : routing.records) pieces.push_back({std::move(name), day, {}, {}, {}});
      for (size_t i = 0; i < times.size(); ++i) {
        pieces[routing.record_of[i]].times.push_back(times[i]);
        pieces[routing.record_of[i]].values.push_back(values[i]);
      }
    } else if (records.empty()) {
      const int32_t day = day_of_seconds(*std::min_element(times.begin(), times.end()));
      pieces.push_back({block_pathname(parts, day), day, {times.begin(), times.end()}, {values.begin(), values.end()},
                        {}});
    } else {
      // Each time into the record with the latest day on or before it.
      std::map<int32_t, size_t> index;
      for (size_t i = 0; i < times.size(); ++i) {
        auto at = records.upper_bound(day_of_seconds(times[i]));
        if (at != records.begin()) --at;
        auto [slot, added] = index.try_emplace(at->first, pieces.size());
        if (added) pieces.push_back({at->second, at->first, {}, {}, {}});
        pieces[slot->second].times.push_back(times[i]);
        pieces[slot->second].values.push_back(values[i]);
      }
    }
  }

  const std::span<const int32_t> choices =
      granularity > 0 ? std::span<const int32_t>(&granularity, 1) : std::span<const int32_t>(kAutoGranularities);
  std::vector<int32_t> chosen;
  for (IrregularPiece& piece : pieces) {
    KEL_TRY(merge_stored(file, piece));
    chosen.push_back(choose_granularity(piece, choices));
    if (chosen.back() == 0) return 0;
  }
  std::vector<PendingRecord> run;
  run.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    KEL_TRY(validate_pathname(pieces[i].pathname));
    KEL_ASSIGN(RecordImage image,
               encode_ts_irregular(pieces[i].stored, pieces[i].values, chosen[i], units, data_type));
    run.push_back({pieces[i].pathname, std::move(image)});
  }
  KEL_TRY(store_records(file, run));
  return chosen.back();
}


}  // namespace kel
