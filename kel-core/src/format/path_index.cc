// The pathname index. Invariants: table_ has a power-of-two size and is
// never more than two thirds full, so every probe ends at a free slot;
// a slot's place is either bin << 16 | offset with bin below 2^47 and
// offset below 2^16, or kAmbiguousPlace; count_ is the number of used
// slots; tails_ has max_hash words. build indexes an entry only when the
// bin holding it was reached from a slot through links that all name bins
// of the blocks read, each bin reached once.
#include "format/path_index.h"

#include <unordered_map>

#include "format/bin_chain.h"
#include "format/bins.h"
#include "format/words.h"

namespace kel {

namespace {

// Offsets are packed into 16 bits, so bins larger than this are not indexed at all.
constexpr int64_t kMaxIndexedBinSize = int64_t{1} << 16;
constexpr int64_t kMaxIndexedSlots = int64_t{1} << 20;
// Bin addresses must stay below this so that bin << 16 stays below 2^63 and packs into one word
// with the offset.
constexpr int64_t kMaxIndexedAddress = int64_t{1} << 47;

// Scrambles every bit of the pathname hash into the low bits that find_slot's mask keeps, so
// nearby hashes do not crowd one run of slots.
uint64_t mix(int64_t hash) {
  uint64_t x = static_cast<uint64_t>(hash);
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// Lossless only for bin below 2^47 and offset below 2^16; add refuses any other place before
// packing.
uint64_t pack(EntryPlace place) {
  return (static_cast<uint64_t>(place.bin) << 16) | static_cast<uint64_t>(place.offset);
}

// The smallest power of two, at least 16, that keeps `entries` within two thirds of it: 20 entries
// gives 32 (32 * 2 = 64 >= 60), 22 gives 64.
size_t capacity_for(size_t entries) {
  size_t n = 16;
  while (n * 2 < entries * 3) n *= 2;
  return n;
}

}  // namespace

// Linear probing: returns the slot holding `hash` or the first free one (hash 0) after it.
// Requires a non-empty table; the two-thirds limit guarantees a free slot ends the loop.
size_t PathIndex::find_slot(int64_t hash) const {
  const size_t mask = table_.size() - 1;
  size_t i = static_cast<size_t>(mix(hash)) & mask;
  while (table_[i].hash != 0 && table_[i].hash != hash) i = (i + 1) & mask;
  return i;
}

PathIndex::Probe PathIndex::probe(int64_t hash, EntryPlace& place) const {
  // Hash 0 marks a free slot, so it can never be found.
  if (hash == 0 || table_.empty()) return Probe::kAbsent;
  const Slot& slot = table_[find_slot(hash)];
  if (slot.hash == 0) return Probe::kAbsent;
  if (slot.place == kAmbiguousPlace) return Probe::kAmbiguous;
  place.bin = static_cast<int64_t>(slot.place >> 16);
  place.offset = static_cast<int64_t>(slot.place & 0xffffu);
  return Probe::kFound;
}

// Doubling keeps the size a power of two; every used slot is placed again because the mask, and so
// each home slot, changes.
void PathIndex::grow() {
  std::vector<Slot> old = std::move(table_);
  table_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  for (const Slot& s : old) {
    if (s.hash != 0) table_[find_slot(s.hash)] = s;
  }
}

bool PathIndex::add(int64_t hash, EntryPlace place) {
  if (hash == 0 || place.bin < 0 || place.bin >= kMaxIndexedAddress || place.offset < 0 ||
      place.offset >= kMaxIndexedBinSize) {
    return false;
  }
  if (table_.empty()) grow();
  size_t i = find_slot(hash);
  // A second, different place for the same hash turns the slot ambiguous, and the call still
  // succeeds; callers then have to search the bins.
  if (table_[i].hash == hash) {
    if (table_[i].place != pack(place)) table_[i].place = kAmbiguousPlace;
    return true;
  }
  // The entry limit is checked only for new hashes, since a repeated hash takes no new slot.
  if (count_ >= kMaxIndexedEntries) return false;
  // Grows before the insert would pass two thirds: with 16 slots and 10 used, 11 * 3 = 33 > 32, so
  // the table grows to 32 and the slot is found again.
  if ((count_ + 1) * 3 > table_.size() * 2) {
    grow();
    i = find_slot(hash);
  }
  table_[i] = Slot{hash, pack(place)};
  ++count_;
  return true;
}

int64_t PathIndex::tail(int64_t code) const {
  // -1 for a code outside the table, apart from 0, which is the tail of an empty slot.
  if (code < 0 || code >= static_cast<int64_t>(tails_.size())) return -1;
  return tails_[static_cast<size_t>(code)];
}

void PathIndex::set_tail(int64_t code, int64_t bin) {
  if (code >= 0 && code < static_cast<int64_t>(tails_.size())) tails_[static_cast<size_t>(code)] = bin;
}

// Returns an empty pointer (no index) rather than an error whenever the layout is outside the
// limits or inconsistent; only system errors fail the call.
Result<std::unique_ptr<PathIndex>> PathIndex::build(OsFile& os, const FileHeader& h) {
  using Built = std::unique_ptr<PathIndex>;
  const int64_t bin_size = h.low32(hw::kBinSize);
  const int64_t max_hash = h.low32(hw::kMaxHash);
  if (bin_size <= kBinEntryFixedWords || bin_size > kMaxIndexedBinSize || max_hash < 1 ||
      max_hash > kMaxIndexedSlots || h[hw::kEndOfData] >= kMaxIndexedAddress) {
    return Built();
  }
  // Negative counts count as 0; two values below 2^63 cannot overflow the unsigned sum.
  const uint64_t claimed = static_cast<uint64_t>(std::max<int64_t>(h[hw::kRecordCount], 0)) +
                           static_cast<uint64_t>(std::max<int64_t>(h[hw::kAliasCount], 0));
  if (claimed > kMaxIndexedEntries) return Built();

  // What lookups walk: bins by address with their overflow links, and the
  // entries of each bin.
  struct Bin {
    int64_t link = 0;
    uint32_t first = 0;  // index of its first entry in `found`
    uint32_t count = 0;
    bool reached = false;
  };
  struct Found {
    int64_t hash;
    EntryPlace place;
  };
  std::unordered_map<int64_t, Bin> bins;
  std::vector<Found> found;
  bool too_many = false;
  // `first` and `count` describe one run in `found`, so the entries of a bin must arrive one after
  // another. The link is read only the first time a bin address is seen.
  const Status walked = walk_bin_blocks(os, h, [&](std::span<const int64_t> block, int64_t at, int64_t m, int64_t,
                                                   int64_t bin_address) {
    if (too_many) return;
    if (found.size() >= kMaxIndexedEntries) {
      too_many = true;
      return;
    }
    auto [it, fresh] = bins.try_emplace(bin_address);
    if (fresh) {
      // `at` is the entry's word in the block and `m` its offset in the bin, so at - m is where
      // the bin starts.
      const auto bin = block.subspan(static_cast<size_t>(at - m), static_cast<size_t>(bin_size));
      it->second.link = overflow_link(bin, scan_bin(bin));
      it->second.first = static_cast<uint32_t>(found.size());
    }
    ++it->second.count;
    found.push_back({block[static_cast<size_t>(at)], {bin_address, m}});
  });
  if (!walked.ok()) {
    // Damaged data gives no index; only system errors are passed on.
    if (walked.error().kind == ErrorKind::kSystem) return walked.error();
    return Built();
  }
  if (too_many) return Built();
  KEL_ASSIGN(Words table, read_words(os, h[hw::kHashTableAddress], static_cast<uint64_t>(max_hash)));

  auto index = std::make_unique<PathIndex>();
  index->tag_ = h;
  index->tails_.assign(static_cast<size_t>(max_hash), 0);
  size_t reached_entries = 0;
  for (int64_t code = 0; code < max_hash; ++code) {
    int64_t address = table[static_cast<size_t>(code)];
    int64_t tail = 0;
    for (int steps = 0; address != 0; ++steps) {
      const auto it = bins.find(address);
      // A chain too long, a link to a bin not in any block, or a bin reached twice (a cycle or a
      // shared bin) abandons the index.
      if (steps == kMaxBinChain || it == bins.end() || it->second.reached) return Built();
      it->second.reached = true;
      reached_entries += it->second.count;
      tail = address;
      address = it->second.link;
    }
    index->tails_[static_cast<size_t>(code)] = tail;
  }
  // Sized for reached entries only; entries of bins no slot leads to stay unindexed.
  index->table_.assign(capacity_for(reached_entries), Slot{});
  for (const auto& [address, bin] : bins) {
    if (!bin.reached) continue;
    for (uint32_t i = bin.first; i < bin.first + bin.count; ++i) {
      if (!index->add(found[i].hash, found[i].place)) return Built();
    }
  }
  return index;
}

}  // namespace kel

namespace kel {

Result<IndexedEntry> read_indexed_entry(OsFile& os, const FileHeader& header, EntryPlace place, int64_t hash,
                                        std::string_view pathname) {
  IndexedEntry out;
  // Words from the entry to the end of its bin.
  const int64_t room = header.low32(hw::kBinSize) - place.offset;
  if (room < kBinEntryFixedWords) return out;
  // The longest pathname takes 50 words; one read covers it.
  int64_t want = std::min<int64_t>(room, kBinEntryFixedWords + 50);
  KEL_ASSIGN(Words words, read_words(os, place.bin + place.offset, static_cast<uint64_t>(want)));
  if (words[0] != hash) return out;
  out.hash_matches = true;
  const int64_t w = high32(words[2]);
  if (w < 0) return out;
  // A second, longer read only when the pathname runs past the first: with room 100, want 57 and w
  // = 60, want becomes 67. The hash is checked again because the words are read anew.
  if (kBinEntryFixedWords + w > want && want < room) {
    want = std::min<int64_t>(room, kBinEntryFixedWords + w);
    KEL_TRY(read_words_into(os, place.bin + place.offset, static_cast<uint64_t>(want), words));
    if (words[0] != hash) {
      out.hash_matches = false;
      return out;
    }
  }
  if (!entry_matches(words, 0, w, pathname)) return out;
  BinEntry e = entry_fields(words, 0);
  e.pathname = std::string(pathname);
  e.bin_address = place.bin;
  e.offset_in_bin = place.offset;
  out.entry = std::move(e);
  return out;
}

}  // namespace kel
