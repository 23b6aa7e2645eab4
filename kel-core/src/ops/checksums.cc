// Checksums cover the values1 area only, so rewriting a record with the same
// values but other texts or headers leaves its checksum unchanged.
//
// snapshot_crcs gives, entry by entry, exactly what get_data_crc gives for
// the entry's pathname, but looks the pathnames up together against the
// bin blocks and hash table already in memory (format/bin_batch.h), then
// reads the records in address order through large windows; the first
// failure in catalog order is the one returned. Pathnames stay views into
// the bin blocks read until the table is built, so an entry costs no string
// of its own before the result.
#include "ops/checksums.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "format/bin_batch.h"
#include "format/bins.h"
#include "format/record_info.h"
#include "format/words.h"
#include "format/zstream.h"
#include "kel/file.h"
#include "ops/lookups.h"

namespace kel {

namespace {

// The checksum of the record whose info block an entry names, read the way
// find_record and read_area read it: 0 for an address below 1, a block
// without the info flag or an absent values1 area. A small record's values
// come with its info block, in one read.
Result<uint32_t> crc_of_record(NativeFile& file, int64_t info_address) {
  if (info_address < 1) return uint32_t{0};
  KEL_ASSIGN(std::optional<RecordInfo> info, read_record_info(file.os, info_address));
  if (!info) return uint32_t{0};
  KEL_ASSIGN(Bytes bytes, read_area(file.os, *info, iw::kValues1Address, iw::kValues1Length));
  if (bytes.empty()) return uint32_t{0};
  return crc32_of(bytes);
}

}  // namespace

Result<uint32_t> get_data_crc(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, lookup_entry(file, pathname));
  if (!entry) return uint32_t{0};
  return crc_of_record(file, entry->info_address);
}

namespace {

// Bytes of the file read at once while the records are visited in address
// order: small enough that a window's bytes are still in the processor's
// cache when they are summed.
constexpr size_t kScanWindowBytes = size_t{1} << 18;

// Sorts (address, index) pairs by address (all >= 1), 11 bits at a time
// from the lowest: a few linear passes rather than a comparison sort.
void sort_by_address(std::vector<std::pair<int64_t, size_t>>& items) {
  if (items.size() < 1024) {
    std::sort(items.begin(), items.end());
    return;
  }
  constexpr int kDigitBits = 11;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  uint64_t largest = 0;
  for (const auto& item : items) largest = std::max(largest, static_cast<uint64_t>(item.first));
  std::vector<std::pair<int64_t, size_t>> scratch(items.size());
  std::vector<size_t> count(kDigits + 1);
  for (int shift = 0; shift < 64 && (largest >> shift) != 0; shift += kDigitBits) {
    std::fill(count.begin(), count.end(), 0);
    for (const auto& item : items) ++count[((static_cast<uint64_t>(item.first) >> shift) & (kDigits - 1)) + 1];
    for (size_t d = 1; d <= kDigits; ++d) count[d] += count[d - 1];
    for (const auto& item : items) scratch[count[(static_cast<uint64_t>(item.first) >> shift) & (kDigits - 1)]++] = item;
    items.swap(scratch);
  }
}

// Checksums per record, and the errors of those that failed.
struct Crcs {
  std::vector<uint32_t> value;                   // 0 where it failed
  std::unordered_map<size_t, CoreError> errors;  // by record
};

// The checksums of the records at `addresses` (0: none), each exactly what
// crc_of_record gives: records are visited in address order through large
// windows, and a record the window does not hold whole (its info block and
// its values1 area) is read on its own by crc_of_record, which also gives
// every error.
//
// `skip` lists byte ranges [start, end) already in memory (the bin blocks),
// ascending: a window stops short of the next one rather than read it again.
Crcs crcs_in_address_order(NativeFile& file, const std::vector<int64_t>& addresses,
                           const std::vector<std::pair<int64_t, int64_t>>& skip) {
  Crcs out;
  out.value.assign(addresses.size(), 0);
  const auto alone = [&](size_t i, int64_t address) {
    auto crc = crc_of_record(file, address);
    if (crc.ok()) {
      out.value[i] = *crc;
    } else {
      out.errors.insert_or_assign(i, std::move(crc).error());
    }
  };
  std::vector<std::pair<int64_t, size_t>> order;
  order.reserve(addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i] >= 1) order.emplace_back(addresses[i], i);  // the others are 0 already
  }
  sort_by_address(order);

  const auto window = std::make_unique_for_overwrite<int64_t[]>(kScanWindowBytes / 8);
  int64_t window_start = -1;  // byte offset of window[0]
  size_t window_bytes = 0;
  const auto holds = [&](int64_t at, uint64_t n) {
    return window_start >= 0 && at >= window_start && static_cast<uint64_t>(at - window_start) <= window_bytes &&
           n <= window_bytes - static_cast<uint64_t>(at - window_start);
  };
  for (const auto& [address, i] : order) {
    const int64_t offset = word_to_byte_offset(address);
    // The fixed info words must be in the window; move it when they are not.
    if (offset >= 0 && !holds(offset, 8 * kInfoFixedWords)) {
      size_t want = kScanWindowBytes;
      auto next = std::upper_bound(skip.begin(), skip.end(), std::pair<int64_t, int64_t>(offset, INT64_MAX));
      if (next != skip.end() && static_cast<uint64_t>(next->first - offset) < want) {
        want = static_cast<size_t>(next->first - offset);
      }
      auto got = file.os.read_up_to(offset, window.get(), want);
      window_start = got.ok() ? offset : -1;
      window_bytes = got.ok() ? *got : 0;
    }
    if (offset < 0 || !holds(offset, 8 * kInfoFixedWords)) {
      alone(i, address);
      continue;
    }
    const auto word_at = static_cast<size_t>((offset - window_start) / 8);
    const std::span<const int64_t> block(window.get() + word_at, window_bytes / 8 - word_at);
    if (!has_info_flag(block[iw::kInfoFlag])) continue;  // 0
    const int64_t area = block[iw::kValues1Address];
    const int32_t units = low32(block[iw::kValues1Length]);
    if (area < 1 || units < 1) continue;  // 0
    const int64_t area_offset = word_to_byte_offset(area);
    const uint64_t n = static_cast<uint64_t>(units) * 4;
    if (info_block_words(block) > block.size() || area_offset < 0 || !holds(area_offset, n)) {
      alone(i, address);
      continue;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(window.get()) + (area_offset - window_start);
    out.value[i] = crc32_of({bytes, static_cast<size_t>(n)});
  }
  return out;
}

}  // namespace

Result<CrcTable> snapshot_crc_table(NativeFile& file) {
  // One walk over the bin blocks, keeping them; the hash table in one read;
  // then every lookup served from those (bin_batch.h); then the records in
  // address order. Results and the first error are taken in catalog order.
  KEL_ASSIGN(LiveEntries live, read_live_entries(file.os, file.header));
  const size_t n = live.names.size();
  InfoAddresses found = find_live_addresses(file.os, file.header, live);

  std::vector<int64_t> addresses(n, 0);
  size_t resolved = n;
  for (size_t i = 0; i < n; ++i) {
    if (found.errors.contains(i)) {
      resolved = i;  // records after the first failing lookup are not read
      break;
    }
    addresses[i] = found.address[i];
  }
  addresses.resize(resolved);
  std::vector<std::pair<int64_t, int64_t>> blocks;
  blocks.reserve(live.blocks.size());
  for (const auto& [address, words] : live.blocks) {
    const int64_t start = word_to_byte_offset(address);
    if (start >= 0) blocks.emplace_back(start, start + static_cast<int64_t>(words.size()) * 8);
  }
  std::sort(blocks.begin(), blocks.end());
  Crcs crcs = crcs_in_address_order(file, addresses, blocks);

  CrcTable out;
  out.all_ascii = live.decoded.empty();  // every text was its stored ASCII bytes
  size_t total = 0;
  for (std::string_view name : live.names) total += name.size();
  out.names.reserve(total);
  out.ends.reserve(n);
  out.crcs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (i == resolved) return std::move(found.errors.at(i));
    if (auto error = crcs.errors.find(i); error != crcs.errors.end()) return std::move(error->second);
    out.names.append(live.names[i]);
    out.ends.push_back(out.names.size());
    out.crcs.push_back(crcs.value[i]);
  }
  return out;
}

Result<CrcSnapshot> snapshot_crcs(NativeFile& file) {
  KEL_ASSIGN(CrcTable table, snapshot_crc_table(file));
  CrcSnapshot out;
  out.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i) out.emplace_back(table.name(i), table.crcs[i]);
  return out;
}

namespace {
// Last checksum per pathname, with the pathnames in first-seen order.
struct LastByName {
  std::unordered_map<std::string_view, uint32_t> crc;
  std::vector<std::string_view> order;

  explicit LastByName(const CrcSnapshot& snapshot) {
    crc.reserve(snapshot.size());
    for (const auto& [name, value] : snapshot) {
      auto [it, inserted] = crc.insert_or_assign(name, value);
      if (inserted) order.push_back(name);
    }
  }
};
}  // namespace

Changes what_changed(const CrcSnapshot& before, const CrcSnapshot& after) {
  const LastByName b(before);
  const LastByName a(after);
  Changes out;
  for (std::string_view name : a.order) {
    auto it = b.crc.find(name);
    if (it == b.crc.end()) {
      out.added.emplace_back(name);
    } else if (it->second != a.crc.at(name)) {
      out.changed.emplace_back(name);
    }
  }
  for (std::string_view name : b.order) {
    if (!a.crc.contains(name)) out.removed.emplace_back(name);
  }
  return out;
}

}  // namespace kel
