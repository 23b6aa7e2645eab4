// Lookups through the hash table and the walk over all bin blocks.
//
// A lookup reads the slot word from the file (so records stored through
// another handle are found), then one bin per bin of the slot's chain, each
// in one read. The walk reads each bin block, with its link word, in one
// read. Both stop after 10000 bins or blocks, so a link that loops back
// cannot hang them.
#include "bin.h"

#include <unordered_set>

#include "bin_scan.h"
#include "hash.h"
#include "io.h"
#include "unicode.h"

namespace kel {

CoreError chain_error() {
  return CoreError::invalid_data("Bin chain exceeded maximum iterations (possible circular reference)");
}

std::string entry_pathname(std::span<const int64_t> region, int64_t m, int64_t w, bool whole_only) {
  const int32_t bytes = low_half(region[static_cast<size_t>(m) + 2]);
  if (bytes < 1 || w < 1) return std::string();
  const int64_t first = m + kBinEntryFixedWords;
  const int64_t size = static_cast<int64_t>(region.size());
  int64_t count = w;
  if (first + count > size) {
    if (whole_only) return std::string();
    count = first < size ? size - first : 0;
  }
  std::string raw = unpack_bytes(region.subspan(static_cast<size_t>(first), static_cast<size_t>(count)));
  if (raw.size() > static_cast<size_t>(bytes)) raw.resize(static_cast<size_t>(bytes));
  std::string text = utf8_lossy(raw);
  text.resize(trim_trailing_nuls(text).size());
  return text;
}

Result<int64_t> slot_address_of(const FileHeader& h, std::string_view pathname) {
  const int32_t code = hash_code(pathname, h.low32(hw::kMaxHash));
  int64_t address;
  if (__builtin_add_overflow(h[hw::kHashTableAddress], int64_t{code}, &address)) return CoreError::unexpected_end();
  return address;
}

BinEntry entry_fields(std::span<const int64_t> region, int64_t m) {
  const auto at = [&](int i) { return region[static_cast<size_t>(m) + static_cast<size_t>(i)]; };
  BinEntry e;
  e.pathname_hash = at(0);
  e.status = at(1);
  e.byte_length = low_half(at(2));
  e.word_length = high_half(at(2));
  e.info_address = at(3);
  e.record_type = low_half(at(4));
  e.record_type_high = high_half(at(4));
  e.store_time = at(5);
  e.first_day = low_half(at(6));
  e.last_day = high_half(at(6));
  e.offset_in_bin = m;
  return e;
}

Result<std::optional<BinEntry>> find_in_chain(NativeFile& file, int64_t first_bin, std::string_view pathname,
                                              const std::function<bool(int64_t)>& wanted) {
  const int64_t hash = pathname_hash(pathname);
  const BinBounds bounds = BinBounds::of(file.header);
  if (bounds.bin_size < 1) return std::optional<BinEntry>();  // no bin can hold an entry
  // The first bin is read wherever the slot points; overflow links are
  // followed only into the bin area.
  int64_t address = first_bin;
  for (int bins_read = 0; address != 0; ++bins_read) {
    if (bins_read == kMaxBinChain) return chain_error();
    KEL_ASSIGN(Words bin, read_words(file.os, address, static_cast<uint64_t>(bounds.bin_size)));
    std::optional<BinEntry> found;
    const BinScan scan = scan_bin(bin, [&](int64_t m, int64_t w) {
      if (bin[static_cast<size_t>(m)] != hash || !wanted(bin[static_cast<size_t>(m) + 1])) return false;
      if (!pathnames_match(entry_pathname(bin, m, w, false), pathname)) return false;
      found = entry_fields(bin, m);
      return true;
    });
    if (found) {
      found->pathname = std::string(pathname);
      found->bin_address = address;
      return found;
    }
    address = overflow_link(bin, scan, bounds);
  }
  return std::optional<BinEntry>();
}

Result<std::optional<BinEntry>> find_entry(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(int64_t slot_address, slot_address_of(file.header, pathname));
  KEL_ASSIGN(int64_t slot, read_word(file.os, slot_address));
  if (slot == 0) return std::optional<BinEntry>();
  return find_in_chain(file, slot, pathname, [](int64_t) { return true; });
}

Result<std::optional<RecordInfo>> find_record(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(file, pathname));
  if (!entry || entry->info_address < 1) return std::optional<RecordInfo>();
  return read_record_info(file.os, entry->info_address);
}

Result<std::vector<BinEntry>> list_bin_entries(NativeFile& file) {
  const FileHeader& h = file.header;
  const int64_t bins = h.low32(hw::kBinsPerBlock);
  const int64_t bin_size = h.low32(hw::kBinSize);
  if (bins < 0 || bin_size < 0) return CoreError::invalid_data("Invalid bin block layout in header");
  const int64_t block_words = bins * bin_size + 1;  // both below 2^31: no overflow
  const int64_t end_of_data = h[hw::kEndOfData];

  std::vector<BinEntry> entries;
  // A chain that comes back to a block it has read loops for ever, so it
  // ends with the chain error whatever is read in between; failing at the
  // first return keeps a looping chain from gathering the entries of 10000
  // passes before it fails.
  std::unordered_set<int64_t> visited;
  int64_t address = h[hw::kFirstBinAddress];
  for (int blocks_read = 0; address >= 1; ++blocks_read) {
    if (blocks_read == kMaxBinChain || !visited.insert(address).second) return chain_error();
    KEL_ASSIGN(Words block, read_words(file.os, address, static_cast<uint64_t>(block_words)));
    const std::span<const int64_t> all(block);
    // Bins of fewer than 7 words hold no entry. Skipping them also keeps a
    // damaged header (bin_size 0, a huge bins_per_block) from making every
    // one-word block cost billions of empty steps.
    for (int64_t i = 0; bin_size >= kBinEntryFixedWords && i < bins; ++i) {
      const auto bin = all.subspan(static_cast<size_t>(i * bin_size), static_cast<size_t>(bin_size));
      const int64_t base = i * bin_size;
      scan_bin(bin, [&](int64_t m, int64_t w) {
        BinEntry e = entry_fields(bin, m);
        // Pathname words may run past the bin but not past the block.
        e.pathname = entry_pathname(all, base + m, w, true);
        e.bin_address = address + base;
        entries.push_back(std::move(e));
        return false;
      });
    }
    const int64_t next = block.back();
    // A link to a block that does not lie wholly before end_of_data was
    // written by a store that never completed (the header that would have
    // claimed the block was not written); the space it names may since hold
    // other data, so it ends the chain.
    int64_t next_end;
    if (next >= 1 && (__builtin_add_overflow(next, block_words, &next_end) || next_end > end_of_data)) break;
    address = next;
  }
  return entries;
}

}  // namespace kel
