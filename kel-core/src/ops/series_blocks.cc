// Series across blocks.
//
// Invariants: block starts are produced one at a time (BlockStarts), so a
// write that has placed every value stops without listing the rest of the
// calendar; block capacities and value counts are 64-bit and never
// negative, so a block never receives a negative count of values; each
// block is the record write_ts would store for a slice of the caller's
// array (stored in runs, see store_records); a read looks a window's
// blocks up together (ops/planned_lookups.h) and reads their records as
// one plan (ops/window_reads.h), joining every block's values straight
// into one buffer.
#include "ops/series_blocks.h"

#include <algorithm>
#include <limits>

#include "format/bins.h"
#include "format/words.h"
#include "format/calendar.h"
#include "format/dates.h"
#include "format/hash.h"
#include "format/unicode.h"
#include "ops/planned_lookups.h"
#include "ops/window_reads.h"
#include "ops/store.h"
#include "records/timeseries.h"

namespace kel {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Blocks stored in one run by write_ts_multi: bounds the memory a run holds
// (its record images view the caller's values) and the writes it gathers.
constexpr size_t kBlocksPerRun = 256;
// Block starts looked up together (look_up_planned), at most.
constexpr int64_t kReadAheadStarts = 4096;

// Windows of more block starts than this are always served from the bin
// entries, whatever the header's counters say (they may be damaged).
constexpr int64_t kMaxWalkedStarts = int64_t{1} << 16;

}  // namespace

Status write_ts_multi(NativeFile& file, std::string_view pathname, std::span<const double> values,
                      std::string_view start_date, int32_t interval_seconds, std::string_view units,
                      std::string_view data_type) {
  KEL_TRY(validate_pathname(pathname));
  if (values.empty()) return CoreError::invalid_input("Values array is empty");
  const PathnameParts parts = pathname_parts(pathname);
  const int32_t months = block_months(parts[4]);
  const std::optional<Ymd> start = parse_date(start_date);
  if (!start) return CoreError::invalid_input("Invalid start date");
  const int32_t first = ymd_to_julian(start->year, start->month, start->day);
  if (interval_seconds <= 0) return ok_status();
  // No block is longer than 31 days a month: an interval longer than that
  // fits in none, so the walk would only visit empty blocks to the end of
  // its span.
  if (static_cast<int64_t>(interval_seconds) > int64_t{31} * months * kSecondsPerDay) return ok_status();

  // The span in days is a 64-bit product; the day arithmetic is 32-bit and
  // wraps like every day number. The product is formed unsigned so that an
  // absurd count cannot overflow a signed type.
  const uint64_t n = values.size();
  const auto product = static_cast<int64_t>(static_cast<uint64_t>(interval_seconds) * n);
  const int32_t last = low32(static_cast<int64_t>(first) + low32(product / kSecondsPerDay) + 1);

  // The blocks are stored in runs (store_records): the same records in the
  // same order as one store per block, with far fewer writes. A block that
  // cannot be encoded ends the call after the blocks before it are stored.
  // The run's records (pathnames, images and their buffers) and the
  // store's buffers are the handle's, refilled run after run and call
  // after call; the call holds them (the handle has none meanwhile) and
  // gives them back however it ends.
  BlockStarts starts(first, last, months);
  struct Lease {
    NativeFile& file;
    std::shared_ptr<SeriesRunBuffers> buffers;
    explicit Lease(NativeFile& f) : file(f), buffers(std::move(f.series_buffers)) {
      if (!buffers) buffers = std::make_shared<SeriesRunBuffers>();
      if (buffers->run.size() < kBlocksPerRun) buffers->run.resize(kBlocksPerRun);
    }
    ~Lease() { file.series_buffers = std::move(buffers); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
  } lease(file);
  std::vector<PendingRecord>& run = lease.buffers->run;
  StoreScratch& scratch = lease.buffers->store;
  size_t used = 0;
  auto store_run = [&]() {
    const std::span<const PendingRecord> records(run.data(), used);
    used = 0;
    return store_records(file, records, scratch);
  };
  uint64_t g = 0;
  while (g < n) {
    const std::optional<int32_t> h = starts.next();
    if (!h) break;  // the remaining values are not stored
    const uint64_t capacity = static_cast<uint64_t>(block_capacity(*h, months, interval_seconds));
    const uint64_t q = std::min(n - g, capacity);
    if (q == 0) continue;
    PendingRecord& record = run[used];
    block_pathname_into(record.pathname, parts, *h);
    Status encoded = validate_pathname(record.pathname);
    if (encoded.ok()) encoded = encode_ts_into(record.image, values.subspan(g, q), units, data_type);
    if (!encoded.ok()) {
      KEL_TRY(store_run());
      return encoded;
    }
    if (++used == run.size()) KEL_TRY(store_run());
    g += q;
  }
  return store_run();
}

namespace {

// The fewest days a block of `months` months spans.
int64_t shortest_block_days(int32_t months) { return months < 12 ? int64_t{28} * months : int64_t{365} * (months / 12); }

// The starts of `starts` that some bin entry could be the block record of,
// in increasing order: each entry whose D part reads as a date near a
// listed start and whose whole pathname matches that start's block
// pathname by the lookup rule. Every start whose lookup can find an entry
// is among them, so looking up only these finds what the walk over every
// start finds. nullopt when the list cannot be decided without the walk.
Result<std::optional<std::vector<int32_t>>> starts_with_entries(NativeFile& file, const PathnameParts& parts,
                                                              const BlockStarts& starts) {
  using Starts = std::optional<std::vector<int32_t>>;
  if (!starts.lists(0).has_value()) return Starts();
  KEL_ASSIGN(std::vector<BinEntry> entries, list_bin_entries(file.os, file.header));
  std::vector<int32_t> out;
  for (const BinEntry& e : entries) {
    const std::string_view d_part = pathname_parts(e.pathname)[3];
    if (d_part.empty()) continue;
    const std::optional<Ymd> date = parse_date(d_part);
    if (!date) continue;
    const int32_t near = ymd_to_julian(date->year, date->month, date->day);
    for (int32_t step = -1; step <= 1; ++step) {
      const int32_t h = low32(static_cast<int64_t>(near) + step);
      if (starts.lists(h).value_or(false) && pathnames_match(e.pathname, block_pathname(parts, h))) out.push_back(h);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return Starts(std::move(out));
}

}  // namespace

namespace {

// The window reader behind read_ts_window and read_ts_blocks: the blocks
// listed for first..last, joined; with `blocks`, each found block's first
// day and count are added to it.
Result<std::optional<TimeSeriesData>> read_window_blocks(NativeFile& file, std::string_view pathname, int32_t first,
                                                         int32_t last, SeriesBlocks* blocks);

}  // namespace

Result<std::optional<TimeSeriesData>> read_ts_window(NativeFile& file, std::string_view pathname,
                                                     std::string_view start_date, std::string_view end_date) {
  const std::optional<Ymd> start = parse_date(start_date);
  const std::optional<Ymd> end = start ? parse_date(end_date) : std::nullopt;
  if (!start || !end) return CoreError::invalid_input("Invalid date");
  const int32_t first = ymd_to_julian(start->year, start->month, start->day);
  const int32_t last = ymd_to_julian(end->year, end->month, end->day);
  return read_window_blocks(file, pathname, first, last, nullptr);
}

Result<std::optional<SeriesBlocks>> read_ts_blocks(NativeFile& file, std::string_view pathname, int32_t first_day,
                                                   int32_t last_day) {
  SeriesBlocks blocks;
  KEL_ASSIGN(std::optional<TimeSeriesData> joined, read_window_blocks(file, pathname, first_day, last_day, &blocks));
  if (!joined) return std::optional<SeriesBlocks>();
  blocks.values = std::move(joined->values);
  blocks.units = std::move(joined->units);
  blocks.data_type = std::move(joined->data_type);
  return std::optional<SeriesBlocks>(std::move(blocks));
}

namespace {

Result<std::optional<TimeSeriesData>> read_window_blocks(NativeFile& file, std::string_view pathname, int32_t first,
                                                         int32_t last, SeriesBlocks* blocks) {
  const PathnameParts parts = pathname_parts(pathname);
  const int32_t months = block_months(parts[4]);
  BlockStarts starts(first, last, months);

  // A window of more block starts than the file has entries is served from
  // the bin entries (one walk over the bins) instead of one lookup per start.
  const int64_t span_starts = (static_cast<int64_t>(last) - first) / shortest_block_days(months) + 2;
  // Both counts come from the file: their sum saturates.
  int64_t entries;
  if (__builtin_add_overflow(std::max<int64_t>(0, file.header[hw::kRecordCount]),
                             std::max<int64_t>(0, file.header[hw::kAliasCount]), &entries)) {
    entries = std::numeric_limits<int64_t>::max();
  }
  std::optional<std::vector<int32_t>> listed;
  if (span_starts > kMaxWalkedStarts || (span_starts > 1024 && span_starts > entries)) {
    KEL_ASSIGN(listed, starts_with_entries(file, parts, starts));
  }

  // The blocks' pathnames, a batch at a time, looked up together (the
  // caller has caught up: every block is looked up as the bins stood at
  // that header read, or later). A failed lookup ends the list; it is
  // reported where its block comes, after the blocks before it are read.
  std::vector<int64_t> addresses;  // info addresses of the blocks found, in block order
  std::vector<int32_t> days;       // the first day of each
  std::optional<CoreError> lookup_error;
  std::vector<std::string> pathnames;
  std::vector<int32_t> batch_days;
  size_t next_listed = 0;
  for (;;) {
    pathnames.clear();
    batch_days.clear();
    while (pathnames.size() < static_cast<size_t>(kReadAheadStarts)) {
      std::optional<int32_t> h;
      if (listed) {
        if (next_listed < listed->size()) h = (*listed)[next_listed++];
      } else {
        h = starts.next();
      }
      if (!h) break;
      pathnames.push_back(block_pathname(parts, *h));
      batch_days.push_back(*h);
    }
    if (pathnames.empty()) break;
    PlannedLookups found = look_up_planned(file, pathnames);
    for (size_t i = 0; i < found.answered; ++i) {
      if (found.info_addresses[i] < 1) continue;
      addresses.push_back(found.info_addresses[i]);
      days.push_back(batch_days[i]);
    }
    if (found.error) {
      lookup_error = std::move(found.error);
      break;
    }
  }

  // The blocks' records, read in address order and joined in block order;
  // the first failing block (in block order) ends the call.
  WindowJoin join;
  KEL_TRY(read_window_records(file, addresses, join));
  if (blocks != nullptr) {
    blocks->first_days.reserve(join.found.size());
    for (const size_t i : join.found) blocks->first_days.push_back(days[i]);
    blocks->counts = std::move(join.counts);
  }
  if (lookup_error) return std::move(*lookup_error);
  TimeSeriesData& joined = join.joined;
  if (joined.values.empty()) return std::optional<TimeSeriesData>();
  joined.pathname = std::string(pathname);
  joined.quality.reset();
  return std::optional<TimeSeriesData>(std::move(joined));
}

}  // namespace

}  // namespace kel
