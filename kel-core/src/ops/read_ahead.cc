/*
 * Gathers the byte ranges a coming read will touch (record heads, whole records cut at the next
 * known start, and first bins of slots) and hands them to one prefetch, ignoring its result.
 */
#include "ops/read_ahead.h"

#include <algorithm>

#include "format/bin_chain.h"
#include "format/words.h"
#include "kel/source.h"

namespace kel {

void announce_records(NativeFile& file, std::span<const int64_t> heads, std::span<const int64_t> whole,
                      std::span<const int64_t> starts, std::span<const std::string> pathnames) {
  // Local files get no hints.
  if (!file.os.is_remote()) return;
  std::vector<ByteRange> ranges;
  ranges.reserve(heads.size() + whole.size());
  for (const int64_t at : heads) {
    if (at >= 1) ranges.push_back({static_cast<uint64_t>(at) * 8, kRecordHeadBytes});
  }
  for (const int64_t at : whole) {
    if (at < 1) continue;
    uint64_t bytes = kMaxRecordAheadBytes;
    const auto next = std::upper_bound(starts.begin(), starts.end(), at);
    // Example: a record at word 100 with the next start at word 150 is announced as 400 bytes
    // rather than the 1 MiB cap.
    if (next != starts.end()) bytes = std::min(bytes, static_cast<uint64_t>(*next - at) * 8);
    // The max keeps at least a head's worth announced when the next start is closer.
    ranges.push_back({static_cast<uint64_t>(at) * 8, std::max(bytes, kRecordHeadBytes)});
  }
  const BinBounds bounds = BinBounds::of(file.header);
  for (const std::string& pathname : pathnames) {
    const Result<int64_t> slot_address = slot_address_of(file.header, pathname);
    if (!slot_address) continue;
    const Result<int64_t> slot = read_word(file.os, *slot_address);
    // A slot word that fails to read, or that points outside the bin area, adds no range.
    if (slot && bounds.holds_bin(*slot)) {
      ranges.push_back({static_cast<uint64_t>(*slot) * 8, static_cast<uint64_t>(bounds.bin_size) * 8});
    }
  }
  (void)file.os.prefetch(ranges);
}

}  // namespace kel
