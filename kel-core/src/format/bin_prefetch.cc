/*
 * Sends a remote source one prefetch call covering the first bin of every hash-table slot that
 * names a bin, after reading the whole table at once; a local file, an out-of-range table size or
 * a failed read skips the hint.
 */
#include "format/bin_prefetch.h"

#include <vector>

#include "format/bin_chain.h"
#include "format/words.h"

namespace kel {

namespace {
// Hash tables larger than this are not read for a hint.
constexpr int64_t kMaxSlots = int64_t{1} << 20;
}  // namespace

void announce_slot_bins(OsFile& os, const FileHeader& header) {
  if (!os.is_remote()) return;
  const BinBounds bounds = BinBounds::of(header);
  const int64_t slots = header.low32(hw::kMaxHash);
  if (slots < 1 || slots > kMaxSlots || bounds.bin_size < 1) return;
  const Result<Words> table = read_words(os, header[hw::kHashTableAddress], static_cast<uint64_t>(slots));
  if (!table) return;
  std::vector<ByteRange> ranges;
  for (const int64_t slot : *table) {
    if (slot == 0 || !bounds.holds_bin(slot)) continue;
    // Words are 8 bytes: slot value 100 with bin_size 10 asks for 88 bytes starting at byte 800.
    ranges.push_back({static_cast<uint64_t>(slot) * 8, static_cast<uint64_t>(bounds.bin_size + 1) * 8});
  }
  (void)os.prefetch(ranges);
}

}  // namespace kel
