/*
 * Adds the fixed structures and each distinct record's allocated span into a count of live words,
 * then reports the rest of the file's size as dead space. Negative header values count as zero, so
 * a damaged header cannot make the live count negative.
 */
#include "ops/dead_space.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "format/bins.h"
#include "format/header.h"
#include "format/record_info.h"

namespace kel {

Result<SpaceUse> space_use(NativeFile& file) {
  const FileHeader& header = file.header;
  KEL_ASSIGN(const uint64_t size, file.os.size());
  KEL_ASSIGN(std::vector<BinEntry> entries, list_bin_entries(file.os, header));

  const int64_t end_of_data = std::max<int64_t>(header[hw::kEndOfData], 0);
  // Words per bin block are the bins per block times the bin size, plus one; with 32 bins of 20
  // words that gives 641.
  const int64_t block_words =
      static_cast<int64_t>(header.low32(hw::kBinsPerBlock)) * header.low32(hw::kBinSize) + 1;
  const int64_t blocks = 1 + std::max<int64_t>(header[hw::kBinBlocksAdded], 0);
  // The trailing 1 is the end marker. For example, first bin at 100, two blocks of 641 words: 100
  // + 1282 + 1 = 1383 live words before any record.
  int64_t live_words = std::max<int64_t>(header[hw::kFirstBinAddress], 0) + blocks * std::max<int64_t>(block_words, 0) + 1;

  std::unordered_set<int64_t> seen;
  uint64_t records = 0;
  for (const BinEntry& entry : entries) {
    if (entry.status != 1 && entry.status != 2) continue;
    const int64_t at = entry.info_address;
    // An alias shares its record's info address, so the set counts each record once; addresses
    // outside the data area are skipped.
    if (at < 1 || at >= end_of_data || !seen.insert(at).second) continue;
    KEL_ASSIGN(std::optional<RecordInfo> info, read_record_info(file.os, at));
    if (!info) continue;
    const int64_t units = low32(info->words[iw::kAllocatedLength]);
    // Allocated units round up to words (7 units give 4), are never fewer than the info block's
    // words, and never reach past the end of data.
    const int64_t words = std::min<int64_t>(std::max<int64_t>((units + 1) / 2, static_cast<int64_t>(info->words.size())),
                                            end_of_data - at);
    live_words += words;
    ++records;
  }

  SpaceUse out;
  out.file_bytes = size;
  out.live_bytes = static_cast<uint64_t>(std::max<int64_t>(live_words, 0)) * 8;
  // Clamped at zero when the live estimate exceeds the file's size.
  out.dead_bytes = size > out.live_bytes ? size - out.live_bytes : 0;
  out.live_records = records;
  return out;
}

}  // namespace kel
