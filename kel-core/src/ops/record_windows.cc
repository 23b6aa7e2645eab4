// Invariants: a window is one read at the info block of its first record,
// ending at the last record's bound; a gap of more than kMaxGapBytes
// between records starts a new window, so sparse records do not pull in
// whole stretches of dead data. Every record handed out starts with an
// info block checked exactly as read_record_info checks it (the info flag,
// its pathname words inside what was read). Records are views into the
// windows, which live as long as the RecordWindows.
#include "ops/record_windows.h"

#include <algorithm>

#include "format/words.h"

namespace kel {

namespace {

// Dead bytes a window reads rather than starting another read.
constexpr int64_t kMaxGapBytes = int64_t{256} << 10;
constexpr int64_t kFirstRecordAddress = 100;

}  // namespace

std::span<const int64_t> RecordWindows::record(int64_t address) const {
  auto it = std::lower_bound(records_.begin(), records_.end(), address,
                             [](const auto& record, int64_t a) { return record.first < a; });
  return it == records_.end() || it->first != address ? std::span<const int64_t>() : it->second;
}

bool RecordWindows::info(int64_t address, RecordInfo& info) const {
  const std::span<const int64_t> words = record(address);
  if (words.empty()) return false;
  Words window = std::move(info.window);
  info = parse_record_info(words.first(info_block_words(words)));
  window.assign(words.begin(), words.end());
  info.window = std::move(window);
  info.window_bytes = words.size() * 8;
  info.window_offset = word_to_byte_offset(address);
  return true;
}

Result<RecordWindows> read_record_windows(OsFile& os, std::span<const int64_t> addresses,
                                          std::span<const int64_t> ends, size_t window_bytes) {
  RecordWindows out;
  out.records_.reserve(addresses.size());
  const auto limit = std::max<int64_t>(static_cast<int64_t>(window_bytes / 8), 1);
  for (size_t i = 0; i < addresses.size();) {
    const int64_t first = addresses[i];
    if (first < kFirstRecordAddress || ends[i] <= first) {
      ++i;
      continue;
    }
    // The run of records this window covers.
    int64_t last_end = ends[i];
    size_t j = i + 1;
    while (j < addresses.size() && ends[j] > addresses[j] && addresses[j] >= last_end &&
           (addresses[j] - last_end) * 8 <= kMaxGapBytes && ends[j] - first <= limit) {
      last_end = ends[j];
      ++j;
    }
    const int64_t words = std::min(last_end - first, limit);
    auto buffer = std::make_unique_for_overwrite<int64_t[]>(static_cast<size_t>(words));
    KEL_ASSIGN(size_t got, os.read_up_to(word_to_byte_offset(first), buffer.get(), static_cast<size_t>(words) * 8));
    const auto held = static_cast<int64_t>(got / 8);
    for (size_t k = i; k < j; ++k) {
      const int64_t at = addresses[k] - first;
      if (at + kInfoFixedWords > held) continue;
      const std::span<const int64_t> from(buffer.get() + at, static_cast<size_t>(held - at));
      if (!has_info_flag(from[iw::kInfoFlag])) continue;
      const auto total = static_cast<int64_t>(info_block_words(from));
      if (total > static_cast<int64_t>(from.size())) continue;
      // The record's words, up to its allocated length and its bound.
      const int64_t allocated = std::max<int64_t>(from[iw::kAllocatedLength], 0);
      int64_t take = std::min<int64_t>({static_cast<int64_t>(from.size()), ends[k] - addresses[k],
                                        allocated / 2 + allocated % 2});
      take = std::max(take, total);
      out.records_.emplace_back(addresses[k], from.first(static_cast<size_t>(take)));
    }
    out.buffers_.push_back(std::move(buffer));
    i = j;
  }
  return out;
}

}  // namespace kel
