// Invariants: everything here is read from the file once: the bin blocks
// by one walk (kept in memory), the hash table by one read, the records by
// windows of kWindowWords words. Every lookup is answered from the kept
// blocks (a chain word that names anything else is itself a finding), so
// the check costs one pass over the bins and one over the records' info
// blocks, whatever the damage. All values come from the file: every loop
// is bounded by the chain limit, the bin's words or the end of data, and
// nothing read is trusted as a size before it is bounded.
#include "ops/integrity_chains.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "format/bin_chain.h"
#include "format/bins.h"
#include "format/hash.h"
#include "format/header.h"
#include "format/record_info.h"
#include "format/unicode.h"
#include "format/words.h"

namespace kel {

namespace {

// The largest hash table the check reads (a damaged header may claim any
// size; such a header is a finding of its own).
constexpr int64_t kMaxTableWords = int64_t{1} << 20;
// Records are read in windows of 64 KiB.
constexpr int64_t kWindowWords = 8192;
// The longest pathname a lost record is looked up by (393 bytes fit many
// times over); a longer one is taken for damage and ends the records.
constexpr int64_t kMaxPathnameWords = 512;

// The bins of every slot's chain, as far as the chain is sound.
struct Chains {
  std::vector<std::span<const int64_t>> bins;  // slot by slot, in chain order
  std::vector<uint32_t> start;                 // slot s: bins[start[s], start[s + 1])
  std::unordered_set<int64_t> reached;         // the address of every bin in a chain
  // Slot s: its chain is whole and tidy (every bin in it names a bin, holds
  // an entry, and has only zeros after its entries up to its link word),
  // as stores leave a chain whatever point they were stopped at.
  std::vector<uint8_t> sound;
  bool is_sound(int32_t code) const {
    return code >= 0 && static_cast<size_t>(code) < sound.size() && sound[static_cast<size_t>(code)] != 0;
  }
};

// The pathname bytes a lookup of a stored pathname uses: as stored, without
// trailing NULs (which no lookup text carries).
std::string_view lookup_bytes(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  return raw;
}

// True when nothing but zeros follows the entries of `bin` up to its link
// word: a store appends each entry right after the last one, so a word
// there is what is left of an entry that damage cut off.
bool tidy(std::span<const int64_t> bin, const BinScan& scan) {
  if (scan.last_word_used || bin.empty()) return true;
  for (size_t i = static_cast<size_t>(scan.end); i + 1 < bin.size(); ++i) {
    if (bin[i] != 0) return false;
  }
  return true;
}

// True when `bin`, of slot `code`'s chain, is as stores leave it: its
// entries end before its link word, each with the hash of its own
// pathname bytes and of this slot, and only zeros follow them.
bool as_stored(std::span<const int64_t> bin, int64_t code, int32_t max_hash) {
  bool fits = true;
  const BinScan scan = scan_bin(bin, [&](int64_t m, int64_t w) {
    const std::string_view request = lookup_bytes(entry_pathname_bytes(bin, m, w));
    fits = !request.empty() && bin[static_cast<size_t>(m)] == pathname_hash(request) &&
           hash_code(request, max_hash) == code;
    return !fits;
  });
  return fits && !scan.last_word_used && !scan.full && tidy(bin, scan);
}

// True when a lookup of `request` finds an entry in its chain: the first
// entry whose hash and text match, as find_in_bin takes it. `own`, when
// given, is the entry `request` was read from, which matches without a
// text comparison once its hash does.
bool found_by_lookup(const Chains& chains, int32_t code, std::string_view request, const int64_t* own) {
  if (code < 0 || static_cast<size_t>(code) + 1 >= chains.start.size()) return false;
  const int64_t hash = pathname_hash(request);
  for (uint32_t i = chains.start[static_cast<size_t>(code)]; i < chains.start[static_cast<size_t>(code) + 1]; ++i) {
    const std::span<const int64_t> bin = chains.bins[i];
    bool found = false;
    scan_bin(bin, [&](int64_t m, int64_t w) {
      if (bin[static_cast<size_t>(m)] != hash) return false;
      found = bin.data() + m == own || entry_matches(bin, m, w, request);
      return found;
    });
    if (found) return true;
  }
  return false;
}

// Follows every slot's chain through the kept bins, reporting what a
// lookup would fail on or find nothing in, and indexes the sound part.
Chains follow_chains(const FileHeader& h, std::span<const int64_t> table, const BinImage& image,
                     std::vector<std::string>& findings) {
  const BinBounds bounds = BinBounds::of(h);
  Chains chains;
  chains.start.reserve(table.size() + 1);
  chains.sound.assign(table.size(), 1);
  std::vector<int64_t> in_chain;
  for (size_t s = 0; s < table.size(); ++s) {
    chains.start.push_back(static_cast<uint32_t>(chains.bins.size()));
    ChainWord where{bounds.hash_table + static_cast<int64_t>(s), 0};
    int64_t address = table[s];
    in_chain.clear();
    while (address != 0) {
      const auto named = [&] { return "Bin chain damaged: " + chain_word_name(bounds, where) + " names "; };
      const std::span<const int64_t> bin = bounds.holds_bin(address) ? image.find(address, bounds.bin_size)
                                                                     : std::span<const int64_t>();
      if (bin.empty()) {
        findings.push_back(named() + "word " + std::to_string(address) +
                           (bounds.holds_bin(address) ? ", not a bin of the bin blocks" : ", outside the bin area"));
        chains.sound[s] = 0;
        break;
      }
      if (std::find(in_chain.begin(), in_chain.end(), address) != in_chain.end() ||
          in_chain.size() == static_cast<size_t>(kMaxBinChain)) {
        findings.push_back(named() + "bin " + std::to_string(address) + ", already in the chain");
        chains.sound[s] = 0;
        break;
      }
      in_chain.push_back(address);
      chains.bins.push_back(bin);
      chains.reached.insert(address);
      const BinScan scan = scan_bin(bin);
      if (scan.end == 0 && !scan.full) {
        findings.push_back(named() + "bin " + std::to_string(address) + ", which holds no entry");
        chains.sound[s] = 0;
      }
      if (chains.sound[s] != 0 && !as_stored(bin, static_cast<int64_t>(s), h.low32(hw::kMaxHash))) {
        chains.sound[s] = 0;
      }
      where = ChainWord{0, address};
      address = overflow_link(bin, scan);
    }
  }
  chains.start.push_back(static_cast<uint32_t>(chains.bins.size()));
  return chains;
}

// The file's words, read a window at a time.
class Windows {
 public:
  Windows(OsFile& os, int64_t end) : os_(os), end_(end) {}

  // The `n` words at `address` (before the end of data); empty when they
  // cannot be read.
  std::span<const int64_t> at(int64_t address, int64_t n) {
    if (n < 1 || address < 1 || n > end_ - address) return {};
    if (start_ < 0 || address < start_ || address + n > start_ + static_cast<int64_t>(words_.size())) {
      const int64_t count = std::max(n, std::min(kWindowWords, end_ - address));
      if (!read_words_into(os_, address, static_cast<uint64_t>(count), words_).ok()) {
        start_ = -1;
        return {};
      }
      start_ = address;
    }
    return std::span<const int64_t>(words_).subspan(static_cast<size_t>(address - start_), static_cast<size_t>(n));
  }

 private:
  OsFile& os_;
  const int64_t end_;
  int64_t start_ = -1;
  Words words_;
};

// The records after the first bin block, one after another (each begins
// where the one before ends: its allocated length, or a bin block the walk
// read), up to the end of data or the first words that are neither.
void find_lost_records(NativeFile& file, const std::vector<std::pair<int64_t, Words>>& blocks,
                       const std::unordered_set<int64_t>& named, const Chains& chains,
                       std::vector<std::string>& findings) {
  const FileHeader& h = file.header;
  const int64_t end = h[hw::kEndOfData];
  const int32_t max_hash = h.low32(hw::kMaxHash);
  std::unordered_map<int64_t, int64_t> block_words;
  for (const auto& [address, words] : blocks) block_words.emplace(address, static_cast<int64_t>(words.size()));
  Windows windows(file.os, end);
  int64_t a = blocks.front().first + static_cast<int64_t>(blocks.front().second.size());
  while (a < end) {
    if (auto it = block_words.find(a); it != block_words.end()) {
      a += it->second;
      continue;
    }
    const std::span<const int64_t> fixed = windows.at(a, kInfoFixedWords);
    if (fixed.empty() || !has_info_flag(fixed[iw::kInfoFlag])) return;
    const int64_t bytes = low32(fixed[iw::kPathnameLength]);
    const int64_t w = bytes > 0 ? (bytes + 7) / 8 : 0;
    const int64_t units = fixed[iw::kAllocatedLength];
    if (w > kMaxPathnameWords || units < 2 * (kInfoFixedWords + w) || units / 2 > end - a) return;
    if (named.count(a) == 0 && w > 0) {
      const std::span<const int64_t> info = windows.at(a, kInfoFixedWords + w);
      if (info.empty()) return;
      const std::string_view raw(reinterpret_cast<const char*>(info.data() + kInfoFixedWords),
                                 static_cast<size_t>(bytes));
      const std::string_view request = lookup_bytes(raw);
      const int32_t code = request.empty() ? -1 : hash_code(request, max_hash);
      // A store writes the record, then the header that claims it, then
      // its entry: one stopped before the entry (its call failed, its
      // process died) leaves a claimed record nothing names, in a chain as
      // whole as before. Such a leftover is no loss (its write raised);
      // the next squeeze drops it. A record whose chain is damaged is.
      if (!request.empty() && !found_by_lookup(chains, code, request, nullptr) && !chains.is_sound(code)) {
        findings.push_back("Lost record for " + decode_stored_text(raw) + ": info address " + std::to_string(a));
      }
    }
    a += (units + 1) / 2;
  }
}

// The bins of the bin blocks before next_empty_bin that no chain reaches
// and that hold what a store stopped before its link leaves: the entries
// of one store or one run of stores (one store time; nothing appends to a
// bin no chain reaches), and zeros after them. None when next_empty_bin
// names no bin of the blocks.
std::unordered_set<int64_t> unreached_taken_bins(const FileHeader& h,
                                                 const std::vector<std::pair<int64_t, Words>>& blocks,
                                                 const Chains& chains) {
  std::unordered_set<int64_t> out;
  const int64_t bins_per_block = h.low32(hw::kBinsPerBlock);
  const int64_t bin_size = h.low32(hw::kBinSize);
  const int64_t next_empty = h[hw::kNextEmptyBin];
  if (bin_size < kBinEntryFixedWords || bins_per_block < 1) return out;
  for (const auto& [address, words] : blocks) {
    int64_t offset;
    const bool here = !__builtin_sub_overflow(next_empty, address, &offset) && offset >= 0 &&
                      offset <= bins_per_block * bin_size && offset % bin_size == 0;
    const int64_t count = here ? offset / bin_size : bins_per_block;
    for (int64_t i = 0; i < count; ++i) {
      if (chains.reached.count(address + i * bin_size) != 0) continue;
      if ((i + 1) * bin_size > static_cast<int64_t>(words.size())) break;
      const std::span<const int64_t> bin =
          std::span<const int64_t>(words).subspan(static_cast<size_t>(i * bin_size), static_cast<size_t>(bin_size));
      std::optional<int64_t> stored;
      bool one_store = true;
      const BinScan scan = scan_bin(bin, [&](int64_t m, int64_t w) {
        const int64_t t = bin[static_cast<size_t>(m) + 5];
        const std::string_view request = lookup_bytes(entry_pathname_bytes(bin, m, w));
        one_store = (!stored || *stored == t) && !request.empty() &&
                    bin[static_cast<size_t>(m)] == pathname_hash(request);
        stored = t;
        return !one_store;
      });
      if (one_store && !scan.last_word_used && !scan.full && tidy(bin, scan)) {
        out.insert(address + i * bin_size);
      }
    }
    if (here) return out;
  }
  return {};
}

}  // namespace

void check_chains(NativeFile& file, std::vector<std::string>& findings) {
  const FileHeader& h = file.header;
  const int32_t max_hash = h.low32(hw::kMaxHash);
  if (max_hash < 1 || max_hash > kMaxTableWords) return;

  struct Walked {
    const int64_t* words;  // the entry's first word, in a kept block
    std::string_view raw;  // its stored pathname bytes
    int64_t bin_address;
  };
  std::vector<Walked> walked;
  std::unordered_set<int64_t> named;  // info addresses of every entry
  std::vector<std::pair<int64_t, Words>> blocks;
  const Status walk = walk_bin_blocks(
      file.os, h,
      [&](std::span<const int64_t> block, int64_t at, int64_t, int64_t w, int64_t bin_address) {
        walked.push_back({block.data() + at, entry_pathname_bytes(block, at, w), bin_address});
        named.insert(block[static_cast<size_t>(at) + 3]);
      },
      &blocks);
  if (!walk.ok() || blocks.empty()) return;
  Result<Words> table = read_words(file.os, h[hw::kHashTableAddress], static_cast<uint64_t>(max_hash));
  if (!table.ok()) return;

  const BinImage image = image_of(h, blocks);
  const Chains chains = follow_chains(h, *table, image, findings);

  // Bins taken from the bin blocks (before next_empty_bin) that no chain
  // reaches: a store links a fresh bin (from its slot or the full bin
  // before it) only after writing its entry there, so one stopped between
  // the two leaves its entry in such a bin, unreachable. That is a
  // leftover of a write that raised, not damage, when the entry's own
  // chain is whole; the next squeeze drops it.
  const std::unordered_set<int64_t> leftover_bins = unreached_taken_bins(h, blocks, chains);
  for (const Walked& e : walked) {
    const std::string_view request = lookup_bytes(e.raw);
    if (request.empty()) continue;
    const int32_t code = hash_code(request, max_hash);
    if (!found_by_lookup(chains, code, request, e.words) &&
        !(leftover_bins.count(e.bin_address) != 0 && chains.is_sound(code))) {
      findings.push_back("Unreachable entry for " + decode_stored_text(e.raw) + ": in bin " +
                         std::to_string(e.bin_address));
    }
  }

  find_lost_records(file, blocks, named, chains, findings);

  // The counters as the writers keep them. A store writes the header,
  // with its counters and next_empty_bin, before the entry and the link
  // that make a fresh bin reachable, so a store cut short leaves a bin
  // taken and counted that no chain reaches (and, for an empty slot, a
  // hashes_used step whose slot is still 0). So bins_used is the number of
  // bins before next_empty_bin, and hashes_used lies between the slots in
  // use and those plus the taken bins no chain reaches.
  const int64_t bins_per_block = h.low32(hw::kBinsPerBlock);
  const int64_t bin_size = h.low32(hw::kBinSize);
  const int64_t slots_in_use = std::count_if(table->begin(), table->end(), [](int64_t v) { return v != 0; });
  const int64_t next_empty = h[hw::kNextEmptyBin];
  // Bins of fewer than 7 words hold nothing (and the walk skipped them).
  if (bin_size < kBinEntryFixedWords || bins_per_block < 1) return;
  int64_t taken = 0;
  int64_t taken_unreached = 0;
  int64_t left_in_block = 0;  // bins after next_empty_bin in its block
  bool next_found = false;
  for (const auto& [address, words] : blocks) {
    int64_t offset;
    const bool here = !__builtin_sub_overflow(next_empty, address, &offset) && offset >= 0 &&
                      offset <= bins_per_block * bin_size && offset % bin_size == 0;
    const int64_t count = here ? offset / bin_size : bins_per_block;
    for (int64_t i = 0; i < count; ++i) taken_unreached += chains.reached.count(address + i * bin_size) == 0;
    taken += count;
    if (here) {
      next_found = true;
      left_in_block = bins_per_block - count;
      break;
    }
  }
  if (!next_found) {
    findings.push_back("Invalid next_empty_bin: " + std::to_string(next_empty) + " (not a bin of the bin blocks)");
  } else {
    if (h[hw::kBinsUsed] != taken) {
      findings.push_back("Invalid bins_used: " + std::to_string(h[hw::kBinsUsed]) + " (" + std::to_string(taken) +
                         " bins taken before next_empty_bin)");
    }
    if (std::max<int64_t>(h[hw::kBinsRemaining], 0) != left_in_block) {
      findings.push_back("Invalid bins_remaining: " + std::to_string(h[hw::kBinsRemaining]) + " (" +
                         std::to_string(left_in_block) + " bins left after next_empty_bin in its block)");
    }
  }
  const int64_t hashes_used = h[hw::kHashesUsed];
  if (hashes_used < slots_in_use || (next_found && hashes_used - slots_in_use > taken_unreached)) {
    findings.push_back("Invalid hashes_used: " + std::to_string(hashes_used) + " (hash table has " +
                       std::to_string(slots_in_use) + " slots in use)");
  }
}

}  // namespace kel
