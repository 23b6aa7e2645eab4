// Invariants: a window is one read at the info block of its first record,
// ending at the last record's bound; a gap of more than kMaxGapBytes
// between records starts a new window, so sparse records do not pull in
// whole stretches of dead data. Every info block handed out was checked
// exactly as read_record_info checks it (the info flag, its pathname
// words inside what was read).
#include "ops/record_windows.h"

#include <algorithm>
#include <cstring>

#include "format/words.h"

namespace kel {

namespace {

// Dead bytes a window reads rather than starting another read.
constexpr int64_t kMaxGapBytes = int64_t{256} << 10;
constexpr int64_t kFirstRecordAddress = 100;

}  // namespace

Result<std::unordered_map<int64_t, RecordInfo>> read_record_windows(OsFile& os, std::span<const int64_t> addresses,
                                                                    std::span<const int64_t> ends,
                                                                    size_t window_bytes) {
  std::unordered_map<int64_t, RecordInfo> found;
  found.reserve(addresses.size());
  Words window;
  const auto limit = static_cast<int64_t>(window_bytes / 8);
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
    const int64_t words = std::min(last_end - first, std::max<int64_t>(limit, 1));
    window.resize(static_cast<size_t>(words));
    KEL_ASSIGN(size_t got, os.read_up_to(word_to_byte_offset(first), window.data(), window.size() * 8));
    const auto held = static_cast<int64_t>(got / 8);
    for (size_t k = i; k < j; ++k) {
      const int64_t at = addresses[k] - first;
      if (at + kInfoFixedWords > held) continue;
      const std::span<const int64_t> from(window.data() + at, static_cast<size_t>(held - at));
      if (!has_info_flag(from[iw::kInfoFlag])) continue;
      const uint64_t total = info_block_words(from);
      if (total > from.size()) continue;
      RecordInfo info = parse_record_info(from.first(total));
      // The record's bytes, up to its allocated length and its bound.
      const int64_t allocated = std::max<int64_t>(info.word(iw::kAllocatedLength), 0);
      int64_t take = std::min<int64_t>({static_cast<int64_t>(from.size()), ends[k] - addresses[k],
                                        allocated / 2 + allocated % 2});
      take = std::max<int64_t>(take, static_cast<int64_t>(total));
      info.window.assign(from.begin(), from.begin() + take);
      info.window_bytes = static_cast<size_t>(take) * 8;
      info.window_offset = word_to_byte_offset(addresses[k]);
      found.emplace(addresses[k], std::move(info));
    }
    i = j;
  }
  return found;
}

}  // namespace kel
