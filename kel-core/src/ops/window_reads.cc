// Invariants: every byte a record is decoded from was read from the file
// during the call, at the offset it is taken for; a record the planned
// reads do not hold whole (its info block, or any area its reader would
// read) goes through the record readers of records/timeseries.h with what
// was read as its window, so its values and errors are theirs. The values
// leave the planned reads in one copy, into the joined values, whose room
// is reserved once for every value the reads hold.
#include "ops/window_reads.h"

#include <algorithm>
#include <optional>

#include "format/record_info.h"
#include "format/words.h"
#include "records/timeseries.h"

namespace kel {

namespace {

// One read holds at most kSpanWords words, a window's reads together at
// most kPlanWords; records further apart than kMaxStepWords start another
// read, so that sparse records do not pull in what lies between them. A
// run of one record reads at least kTailWords words (an info block with
// the areas of a small record).
constexpr int64_t kSpanWords = (int64_t{1} << 20) / 8;
constexpr int64_t kPlanWords = (int64_t{4} << 20) / 8;
constexpr int64_t kMaxStepWords = (int64_t{256} << 10) / 8;
constexpr int64_t kTailWords = 256;
// The most of the scratch buffer a handle keeps between calls.
constexpr size_t kKeptWords = (size_t{1} << 20) / 8;

// How a record of the window is read.
struct Planned {
  std::span<const int64_t> info;     // its info block in the reads; empty: read on its own
  std::span<const int64_t> held;     // the read holding it
  int64_t held_offset = -1;          // byte offset of held[0]
  std::optional<std::span<const double>> values;  // held_ts_values
  bool skipped = false;              // no info flag: not a record
};

}  // namespace

std::vector<ByteRange> plan_window_reads(std::span<const int64_t> addresses) {
  std::vector<ByteRange> ranges;
  // The widest step between records lying close together: the size of a
  // record when they lie one after another, and the tail every run reads
  // after its last info block.
  int64_t step = 0;
  for (size_t i = 1; i < addresses.size(); ++i) {
    const int64_t d = addresses[i] - addresses[i - 1];
    if (d <= kMaxStepWords) step = std::max(step, d);
  }
  const int64_t tail = std::max(step, kTailWords);
  int64_t planned = 0;
  for (size_t i = 0; i < addresses.size();) {
    if (addresses[i] < 1 || word_to_byte_offset(addresses[i]) < 0) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < addresses.size() && addresses[j] - addresses[j - 1] <= kMaxStepWords &&
           addresses[j] - addresses[i] + tail <= kSpanWords) {
      ++j;
    }
    const int64_t words = std::min(addresses[j - 1] - addresses[i] + tail, kSpanWords);
    if (planned + words > kPlanWords) break;
    planned += words;
    ranges.push_back(ByteRange{static_cast<uint64_t>(word_to_byte_offset(addresses[i])),
                               static_cast<uint64_t>(words) * 8});
    i = j;
  }
  return ranges;
}

namespace {

// Lends the handle's scratch buffer to the call.
class ScratchLease {
 public:
  explicit ScratchLease(NativeFile& file) : file_(file), words(std::move(file.scratch)) {}
  // The handle keeps at most 1 MiB: a larger window's buffer goes.
  ~ScratchLease() {
    if (words.size() > kKeptWords) Words().swap(words);
    file_.scratch = std::move(words);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

 private:
  NativeFile& file_;

 public:
  Words words;
};

// The record's info block as read_record_info gives it, from the planned
// reads, with the record's words there (up to its allocated length) as its
// window.
RecordInfo info_from(const Planned& p, int64_t address) {
  RecordInfo info = parse_record_info(p.info);
  const auto at = static_cast<size_t>(p.info.data() - p.held.data());
  const std::span<const int64_t> from = p.held.subspan(at);
  const int64_t allocated = std::max<int64_t>(from[iw::kAllocatedLength], 0);
  const auto take = static_cast<size_t>(
      std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(from.size()), allocated / 2 + allocated % 2),
                        static_cast<int64_t>(p.info.size())));
  info.window.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(take));
  info.window_bytes = take * 8;
  info.window_offset = word_to_byte_offset(address);
  return info;
}

}  // namespace

Status read_window_records(NativeFile& file, std::span<const int64_t> addresses, WindowJoin& out) {
  std::vector<int64_t> sorted(addresses.begin(), addresses.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const std::vector<ByteRange> ranges = plan_window_reads(sorted);
  // A remote file fetches every range it lacks in one call of its source.
  KEL_TRY(file.os.prefetch(ranges));

  // The planned reads, one after another in the scratch buffer. A failed
  // read ends the call: it is never tried again record by record.
  ScratchLease scratch(file);
  uint64_t total = 0;
  for (const ByteRange& r : ranges) total += r.size / 8;
  if (scratch.words.size() < total) scratch.words.resize(static_cast<size_t>(total));
  std::vector<std::span<const int64_t>> held(ranges.size());
  {
    size_t at = 0;
    for (size_t k = 0; k < ranges.size(); ++k) {
      KEL_ASSIGN(const size_t got, file.os.read_up_to(static_cast<int64_t>(ranges[k].offset), scratch.words.data() + at,
                                                      static_cast<size_t>(ranges[k].size)));
      held[k] = std::span<const int64_t>(scratch.words.data() + at, got / 8);
      at += static_cast<size_t>(ranges[k].size / 8);
    }
  }

  // Where each record lies in the reads, and the values they hold.
  std::vector<Planned> plan(addresses.size());
  size_t room = 0;
  for (size_t i = 0; i < addresses.size(); ++i) {
    Planned& p = plan[i];
    const int64_t offset = addresses[i] >= 1 ? word_to_byte_offset(addresses[i]) : -1;
    if (offset < 0) continue;
    auto after = std::upper_bound(ranges.begin(), ranges.end(), static_cast<uint64_t>(offset),
                                  [](uint64_t o, const ByteRange& r) { return o < r.offset; });
    if (after == ranges.begin()) continue;
    const size_t k = static_cast<size_t>(after - ranges.begin()) - 1;
    const uint64_t at = (static_cast<uint64_t>(offset) - ranges[k].offset) / 8;
    if (at + kInfoFixedWords > held[k].size()) continue;
    const std::span<const int64_t> from = held[k].subspan(static_cast<size_t>(at));
    if (!has_info_flag(from[iw::kInfoFlag])) {
      p.skipped = true;
      continue;
    }
    const uint64_t words = info_block_words(from);
    if (words > from.size()) continue;
    p.info = from.first(static_cast<size_t>(words));
    p.held = held[k];
    p.held_offset = static_cast<int64_t>(ranges[k].offset);
    p.values = held_ts_values(p.info, p.held, p.held_offset);
    if (p.values) room += p.values->size();
  }

  // The records in the order given: the first found through
  // read_ts_record (the result's metadata), the others' held values copied
  // in, and any record the reads do not serve through the readers.
  std::vector<double>& values = out.joined.values;
  values.reserve(values.size() + room);
  bool found = false;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const Planned& p = plan[i];
    if (p.skipped) continue;
    const size_t before = values.size();
    if (found && p.values) {
      values.insert(values.end(), p.values->begin(), p.values->end());
    } else {
      std::optional<RecordInfo> info;
      if (!p.info.empty()) {
        info = info_from(p, addresses[i]);
      } else {
        KEL_ASSIGN(info, read_record_info(file.os, addresses[i]));
        if (!info) continue;
      }
      KEL_TRY(found ? append_ts_values(file.os, *info, values) : read_ts_record(file.os, *info, values, out.joined));
    }
    found = true;
    out.found.push_back(i);
    out.counts.push_back(static_cast<int64_t>(values.size() - before));
  }
  return ok_status();
}

}  // namespace kel
