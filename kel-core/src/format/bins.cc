// Lookups and the walk over all bin blocks.
//
// A lookup reads the slot word, then one bin per bin of the slot's chain
// (walk_chain); in a file of short chains, the first bin's first words
// first (find_entry). The block walk reads each bin block, with its link word, in
// one read. Both stop after 10000 bins or blocks, so a link that loops back
// cannot hang them.
#include "format/bins.h"

#include <cerrno>
#include <algorithm>
#include <unordered_set>

#include "format/bin_prefetch.h"
#include "format/hash.h"
#include "format/unicode.h"

namespace kel {

CoreError chain_error() {
  return CoreError::invalid_data("Bin chain exceeded maximum iterations (possible circular reference)");
}

std::string chain_word_name(const BinBounds& bounds, const ChainWord& where) {
  if (where.bin != 0) return "link of bin " + std::to_string(where.bin);
  int64_t slot;
  if (__builtin_sub_overflow(where.slot_address, bounds.hash_table, &slot)) slot = where.slot_address;
  return "slot " + std::to_string(slot);
}

CoreError chain_word_error(OsFile& os, const BinBounds& bounds, const ChainWord& where, int64_t value) {
  // What reading the bin there gives comes first: a word that names space
  // outside the file fails as any read past its end does.
  Words scratch;
  Status read = read_words_into(os, value, static_cast<uint64_t>(std::max<int64_t>(bounds.bin_size, 1)), scratch);
  if (!read.ok()) return read.error();
  return CoreError::invalid_data("Bin chain damaged: " + chain_word_name(bounds, where) + " names word " +
                                 std::to_string(value) + ", outside the bin area");
}

std::string entry_pathname(std::span<const int64_t> region, int64_t m, int64_t w, bool whole_only) {
  const int32_t bytes = low32(region[static_cast<size_t>(m) + 2]);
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
  return decode_stored_text(raw);
}

bool entry_matches(std::span<const int64_t> region, int64_t m, int64_t w, std::string_view pathname) {
  const int32_t bytes = low32(region[static_cast<size_t>(m) + 2]);
  if (bytes < 1 || w < 1) return pathnames_match(std::string_view(), pathname);
  const int64_t first = m + kBinEntryFixedWords;
  const int64_t size = static_cast<int64_t>(region.size());
  const int64_t count = first + w > size ? (first < size ? size - first : 0) : w;
  // The host is little-endian (words.h): the words' memory is the bytes in
  // file order, as unpack_bytes lays them out.
  const auto* p = reinterpret_cast<const char*>(region.data() + (count > 0 ? first : 0));
  const std::string_view raw(p, std::min<uint64_t>(static_cast<uint64_t>(bytes), static_cast<uint64_t>(count) * 8));
  if (!is_ascii(raw)) return pathnames_match(entry_pathname(region, m, w, false), pathname);
  return pathnames_match(trim_trailing_nuls(raw), pathname);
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
  e.byte_length = low32(at(2));
  e.word_length = high32(at(2));
  e.info_address = at(3);
  e.record_type = low32(at(4));
  e.record_type_high = high32(at(4));
  e.store_time = at(5);
  e.first_day = low32(at(6));
  e.last_day = high32(at(6));
  e.offset_in_bin = m;
  return e;
}

namespace {

// The first part of a bin that a lookup reads in a file of short chains.
constexpr int64_t kFirstPartMinWords = 64;
constexpr int64_t kFirstPartMaxWords = 256;

// How many words of the first bin a lookup reads first: half as much again
// as the header's counts put in a slot (entries of about 12 words), at least
// kFirstPartMinWords; 0 (the whole bin at once) when that is not well
// below the bin, where a second read would often follow. The counts only
// steer this choice: garbage in them costs a read, never a result.
int64_t first_part_words(const FileHeader& h) {
  const int64_t bin_size = h.low32(hw::kBinSize);
  const uint64_t entries = static_cast<uint64_t>(std::max<int64_t>(h[hw::kRecordCount], 0)) +
                           static_cast<uint64_t>(std::max<int64_t>(h[hw::kAliasCount], 0));
  const uint64_t used = static_cast<uint64_t>(std::max<int64_t>(h[hw::kHashesUsed], 1));
  const uint64_t per_slot = entries / used + 1;
  if (per_slot > static_cast<uint64_t>(kFirstPartMaxWords)) return 0;
  const int64_t want = std::max<int64_t>(kFirstPartMinWords, static_cast<int64_t>((per_slot * 18 + 31) / 32 * 32));
  return want <= bin_size / 2 ? want : 0;
}

enum class PartSearch { kFound, kEnded, kUndecided };

// find_in_bin over the first `part.size()` words of a bin of `bin_size`
// words, deciding only where the whole bin would decide the same: every
// entry it judges lies wholly in the part (its fixed words and all its
// pathname words), so its words and their cut are those of the whole bin.
// kFound sets `m`; kEnded: the entries end inside the part (a zero word 0
// with at least 7 words of the bin left) and none is the pathname's, so
// the whole bin gives no entry and its link is its last word; kUndecided
// otherwise (an entry runs past the part, a damaged length).
template <typename Wanted>
PartSearch find_in_part(std::span<const int64_t> part, int64_t bin_size, int64_t hash, std::string_view pathname,
                        Wanted&& wanted, int64_t& m) {
  const int64_t size = static_cast<int64_t>(part.size());
  for (m = 0; m + kBinEntryFixedWords <= bin_size; ) {
    if (m >= size) return PartSearch::kUndecided;
    if (part[static_cast<size_t>(m)] == 0) return PartSearch::kEnded;
    if (m + kBinEntryFixedWords > size) return PartSearch::kUndecided;
    const int64_t w = high32(part[static_cast<size_t>(m) + 2]);
    // A negative length (damage) or an entry that runs past the part is
    // left to the whole bin.
    if (w < 0 || m + kBinEntryFixedWords + w > size) return PartSearch::kUndecided;
    if (part[static_cast<size_t>(m)] == hash && wanted(part[static_cast<size_t>(m) + 1]) &&
        entry_matches(part, m, w, pathname)) {
      return PartSearch::kFound;
    }
    m += kBinEntryFixedWords + w;
  }
  return PartSearch::kUndecided;
}

}  // namespace

Result<std::optional<BinEntry>> find_entry(OsFile& os, const FileHeader& header, std::string_view pathname,
                                           bool (*wanted)(int64_t)) {
  KEL_ASSIGN(int64_t slot_address, slot_address_of(header, pathname));
  KEL_ASSIGN(int64_t slot, read_word(os, slot_address));
  const int64_t hash = pathname_hash(pathname);
  std::optional<BinEntry> found;
  // In a file of short chains the entries of a slot's first bin fill only
  // its first words: those are read first (into the stack), and the rest
  // of the bin only when they do not decide. The whole bin must be known
  // to lie in the file, as its read would require.
  const BinBounds bounds = BinBounds::of(header);
  const int64_t part_words = first_part_words(header);
  if (part_words > 0 && bounds.holds_bin(slot)) {
    int64_t buffer[kFirstPartMaxWords];
    const int64_t offset = word_to_byte_offset(slot);
    if (offset >= 0 && os.check_readable(offset, static_cast<uint64_t>(bounds.bin_size) * 8).ok() &&
        os.read_exact(offset, buffer, static_cast<size_t>(part_words) * 8).ok()) {
      const std::span<const int64_t> part(buffer, static_cast<size_t>(part_words));
      int64_t m = 0;
      const PartSearch search =
          find_in_part(part, bounds.bin_size, hash, pathname, [wanted](int64_t s) { return !wanted || wanted(s); }, m);
      if (search == PartSearch::kFound) {
        found = entry_fields(part, m);
        found->pathname = std::string(pathname);
        found->bin_address = slot;
        return found;
      }
      if (search == PartSearch::kEnded) {
        // Not in the first bin: only its link can lead on.
        int64_t link = 0;
        if (os.read_exact(word_to_byte_offset(slot + bounds.bin_size - 1), &link, 8).ok() && link == 0) {
          return found;
        }
      }
    }
    // Undecided, or a read that failed: the walk below reads the bin
    // whole, with the result and error it always gives.
  }
  KEL_TRY(walk_chain(os, BinBounds::of(header), slot_address, slot, [&](const ChainBin& bin) {
    const int64_t m = find_in_bin(bin.words, hash, pathname, [wanted](int64_t s) { return !wanted || wanted(s); });
    if (m < 0) return false;
    found = entry_fields(bin.words, m);
    found->pathname = std::string(pathname);
    found->bin_address = bin.address;
    return true;
  }));
  return found;
}

Result<std::optional<RecordInfo>> find_record(OsFile& os, const FileHeader& header, std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(os, header, pathname));
  if (!entry || entry->info_address < 1) return std::optional<RecordInfo>();
  return read_record_info(os, entry->info_address);
}

Result<std::optional<RecordInfo>> find_live_record(OsFile& os, const FileHeader& header, std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(os, header, pathname));
  if (!entry || entry->info_address < 1 || entry->status == status::kDeleted ||
      entry->status == status::kRemovedAlias) {
    return std::optional<RecordInfo>();
  }
  return read_record_info(os, entry->info_address);
}

std::string_view entry_pathname_bytes(std::span<const int64_t> region, int64_t at, int64_t w) {
  const int32_t bytes = low32(region[static_cast<size_t>(at) + 2]);
  const int64_t first = at + kBinEntryFixedWords;
  if (bytes < 1 || w < 1 || first + w > static_cast<int64_t>(region.size())) return std::string_view();
  // The host is little-endian (words.h): the words' memory is the bytes in
  // file order.
  const auto* p = reinterpret_cast<const char*>(region.data() + first);
  return std::string_view(p, std::min<uint64_t>(static_cast<uint64_t>(bytes), static_cast<uint64_t>(w) * 8));
}

Status walk_bin_blocks(OsFile& os, const FileHeader& h,
                       const std::function<void(std::span<const int64_t>, int64_t, int64_t, int64_t, int64_t)>& visit,
                       std::vector<std::pair<int64_t, Words>>* kept) {
  const int64_t bins = h.low32(hw::kBinsPerBlock);
  const int64_t bin_size = h.low32(hw::kBinSize);
  // both below 2^31: no overflow
  if (bins < 0 || bin_size < 0 || bins * bin_size + 1 > kMaxBlockWords) {
    return CoreError::invalid_data("Invalid bin block layout in header");
  }
  const int64_t block_words = bins * bin_size + 1;
  const int64_t end_of_data = h[hw::kEndOfData];
  announce_slot_bins(os, h);

  // A chain that comes back to a block it has read loops for ever, so it
  // ends with the chain error whatever is read in between; failing at the
  // first return keeps a looping chain from visiting the entries of 10000
  // passes before it fails.
  std::unordered_set<int64_t> visited;
  // Blocks nobody keeps are read into one buffer, which stays in the cache.
  Words block;
  int64_t address = h[hw::kFirstBinAddress];
  for (int blocks_read = 0; address >= 1; ++blocks_read) {
    if (blocks_read == kMaxBinChain || !visited.insert(address).second) return chain_error();
    if (kept != nullptr) block = Words();
    KEL_TRY(read_words_into(os, address, static_cast<uint64_t>(block_words), block));
    const std::span<const int64_t> all(block);
    // Bins of fewer than 7 words hold no entry. Skipping them also keeps a
    // damaged header (bin_size 0, a huge bins_per_block) from making every
    // one-word block cost billions of empty steps.
    for (int64_t i = 0; bin_size >= kBinEntryFixedWords && i < bins; ++i) {
      const int64_t base = i * bin_size;
      const auto bin = all.subspan(static_cast<size_t>(base), static_cast<size_t>(bin_size));
      scan_bin(bin, [&](int64_t m, int64_t w) {
        visit(all, base + m, m, w, address + base);
        return false;
      });
    }
    const int64_t next = block.back();
    // A link to a block that does not lie wholly before end_of_data was
    // written by a store that never completed (the header that would have
    // claimed the block was not written); the space it names may since hold
    // other data, so it ends the chain.
    int64_t next_end;
    const int64_t here = address;
    if (kept != nullptr) kept->emplace_back(here, std::move(block));
    if (next >= 1 && (__builtin_add_overflow(next, block_words, &next_end) || next_end > end_of_data)) break;
    address = next;
  }
  return ok_status();
}

BinImage image_of(const FileHeader& h, const std::vector<std::pair<int64_t, Words>>& blocks) {
  BinImage image;
  const int64_t bins = h.low32(hw::kBinsPerBlock);
  const int64_t bin_size = h.low32(hw::kBinSize);
  if (bins < 1 || bin_size < 1) return image;
  for (const auto& [address, words] : blocks) {
    for (int64_t i = 0; i < bins && (i + 1) * bin_size <= static_cast<int64_t>(words.size()); ++i) {
      image.bins.emplace(address + i * bin_size, words.data() + i * bin_size);
    }
  }
  return image;
}

Result<std::vector<BinEntry>> list_bin_entries(OsFile& os, const FileHeader& h) {
  std::vector<BinEntry> entries;
  KEL_TRY(walk_bin_blocks(os, h, [&](std::span<const int64_t> block, int64_t at, int64_t m, int64_t w,
                                     int64_t bin_address) {
    BinEntry e = entry_fields(block, at);
    e.offset_in_bin = m;
    e.pathname = entry_pathname(block, at, w, true);
    e.bin_address = bin_address;
    entries.push_back(std::move(e));
  }));
  return entries;
}

}  // namespace kel
