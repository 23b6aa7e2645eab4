/*
 * Routes each time of an irregular write to a stored or new record. route_irregular_times takes
 * the times in input order and finds the latest stored record on or before each time's day. It
 * reads that record's span only when the block test alone cannot decide, and keeps each span in a
 * local map. The chosen records are then gathered by day, and each time gets the index of its
 * record.
 */
#include "ops/irregular_blocks.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "ops/irregular_read.h"

namespace kel {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division, so times before day 0's midnight land on negative days: -1 second gives 0 and
// then -1, 86399 gives 0, and 86400 gives 1.
int32_t day_of(int64_t seconds) {
  int64_t d = seconds / kSecondsPerDay;
  if (seconds % kSecondsPerDay < 0) --d;
  return static_cast<int32_t>(d);
}

// The first and last time (seconds from day 0's midnight) a stored record
// holds; nullopt when it holds none or cannot be taken as irregular.
struct Span {
  int64_t first = 0;
  int64_t last = 0;
};

}  // namespace

Result<IrregularRouting> route_irregular_times(NativeFile& file, const PathnameParts& parts,
                                               const IrregularBlock& block,
                                               const std::map<int32_t, std::string>& records,
                                               std::span<const int64_t> times) {
  // Spans by day, nullopt included, so each record is read at most once per call however many
  // times fall near it.
  std::unordered_map<int32_t, std::optional<Span>> spans;
  auto span_of = [&](int32_t day, const std::string& pathname) -> Result<std::optional<Span>> {
    if (auto it = spans.find(day); it != spans.end()) return it->second;
    KEL_ASSIGN(std::optional<IrregularSeries> stored, read_ts_irregular(file, pathname));
    std::optional<Span> span;
    if (stored && !stored->times.empty() && stored->time_granularity_seconds > 0) {
      const auto [lo, hi] = std::minmax_element(stored->times.begin(), stored->times.end());
      const int64_t base = static_cast<int64_t>(day) * kSecondsPerDay;
      const int64_t g = stored->time_granularity_seconds;
      // Stored times count in granularity units from the record's own day: day 10, granularity 60
      // and a stored 30 give 864000 + 1800 seconds.
      span = Span{base + *lo * g, base + *hi * g};
    }
    spans.emplace(day, span);
    return span;
  };

  std::map<int32_t, std::string> chosen;  // day -> pathname of each record written
  std::vector<int32_t> day_of_time(times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    const int64_t t = times[i];
    const int32_t d = day_of(t);
    const int32_t start = irregular_block_start(d, block);
    std::optional<std::pair<int32_t, std::string>> target;
    // upper_bound followed by one step back gives the latest record whose day is on or before d.
    auto at = records.upper_bound(d);
    if (at != records.begin()) {
      --at;
      if (at->first >= start) {
        target = std::pair<int32_t, std::string>(at->first, at->second);
      } else {
        KEL_ASSIGN(std::optional<Span> span, span_of(at->first, at->second));
        if (span && d <= day_of(span->last)) {
          target = std::pair<int32_t, std::string>(at->first, at->second);
        } else {
          // The new record starts after the old span. With start 100 and an old span ending on day
          // 102, a time on day 103 goes to day 103. With no readable span, the new record starts
          // at the block.
          const int32_t after = span ? day_of(span->last) + 1 : start;
          const int32_t day = std::max(start, after);
          auto same = records.find(day);
          target = same != records.end() ? std::pair<int32_t, std::string>(same->first, same->second)
                                         : std::pair<int32_t, std::string>(day, block_pathname(parts, day));
        }
      }
    } else if (!records.empty()) {
      // Before every record: into the earliest one when it starts in the
      // time's block or already holds earlier times.
      const auto& [first_day, first_name] = *records.begin();
      bool into_first = first_day < irregular_block_end(start, block);
      if (!into_first) {
        KEL_ASSIGN(std::optional<Span> span, span_of(first_day, first_name));
        into_first = span && t >= span->first;
      }
      if (into_first) target = std::pair<int32_t, std::string>(first_day, first_name);
    }
    if (!target) target = std::pair{start, block_pathname(parts, start)};
    // emplace keeps the first pathname met for a day, so later times of that day share it.
    chosen.emplace(target->first, target->second);
    day_of_time[i] = target->first;
  }

  IrregularRouting out;
  std::map<int32_t, size_t> index;
  // chosen is a map, so records come out in day order, and index turns each time's day into its
  // record's position.
  for (auto& [day, pathname] : chosen) {
    index.emplace(day, out.records.size());
    out.records.emplace_back(day, pathname);
  }
  out.record_of.resize(times.size());
  for (size_t i = 0; i < times.size(); ++i) out.record_of[i] = index.at(day_of_time[i]);
  return out;
}

}  // namespace kel
