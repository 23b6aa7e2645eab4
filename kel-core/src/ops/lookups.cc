// The chain cache's protocol (see lookups.h for why it is safe).
//
// Invariants: an image enters the cache only through commit, only when no
// other handle held the lock when its call first asked (after the header H
// was read), the header read H again after all of the call's chains were
// read, and the cache's tag is H; the cache is used only by a Lookups whose
// header read (begin, or the caller's catch_up) gave the tag. Every path that cannot keep to this (a failed read of the header, a
// failed lock question, a full cache) is the uncached lookup of
// format/bins.h.
#include "ops/lookups.h"

#include <algorithm>

#include "format/chain_cache.h"
#include "format/hash.h"
#include "format/header.h"
#include "format/record_info.h"
#include "format/words.h"

namespace kel {

bool long_chains(const FileHeader& h) {
  const uint64_t entries = static_cast<uint64_t>(std::max<int64_t>(h[hw::kRecordCount], 0)) +
                           static_cast<uint64_t>(std::max<int64_t>(h[hw::kAliasCount], 0));
  const uint64_t used = static_cast<uint64_t>(std::max<int64_t>(h[hw::kHashesUsed], 1));
  const int64_t bin_size = h.low32(hw::kBinSize);
  return bin_size > 0 && entries / used * 12 >= 2 * static_cast<uint64_t>(bin_size);
}

Lookups Lookups::begin(NativeFile& file) {
  return Lookups(file, false, true, long_chains(file.header) || file.index != nullptr);
}

void Lookups::read_header_now() {
  deferred_ = false;
  NativeFile& file = file_;
  Result<FileHeader> now = read_header(file.os);
  if (!now) {
    file.chains.clear();
    return;
  }
  if (file.chains.tagged(*now) && now->w == file.header.w) {
    cached_ = true;
    return;
  }
  file.chains.clear();
  if (now->w != file.header.w) {
    // Another handle wrote, or squeezed the file: take its header as a
    // reader's catch-up does (reopening a replaced file).
    if (!catch_up(file)) return;
  }
  file.chains.reset(file.header);
  cached_ = true;
}

Lookups Lookups::caught_up(NativeFile& file) {
  if (!file.chains.tagged(file.header)) file.chains.reset(file.header);
  return Lookups(file, true, false, long_chains(file.header) || file.index != nullptr);
}

namespace {

// Read-ahead of first bins: how far apart two may lie to share a read, and
// the most bins one read covers.
constexpr int64_t kReadAheadGap = 4;
constexpr int64_t kReadAheadBins = 64;

// What reading a whole chain found: the first entry of the pathname, and
// the chain's image when every bin of it was read.
struct ChainRead {
  std::optional<BinEntry> entry;
  std::optional<ChainImage> image;
  bool too_large = false;  // the image would not have fit
};

// Reads every bin of the chain from the slot word `slot` (at `slot_address`), finding the pathname's
// entry on the way, and images the chain while it takes at most `room`
// words. A failure after the entry was found (a later bin that cannot be
// read, a chain too long) is not an error: an uncached lookup would have
// stopped at the entry; only the image is then lost.
Result<ChainRead> read_chain(OsFile& os, const FileHeader& header, int64_t slot_address, int64_t slot, int64_t hash,
                             std::string_view pathname, size_t room, const BinImage* read_ahead) {
  ChainRead out;
  ChainImage image;
  bool imaged = room > 0;  // no room: nothing is imaged
  const Status walked = walk_chain(os, BinBounds::of(header), slot_address, slot, [&](const ChainBin& bin) {
    if (imaged) {
      image.add_bin(bin);
      imaged = image.size() <= room;
      if (!imaged) {
        image = ChainImage();
        out.too_large = true;
      }
    }
    if (!out.entry) {
      const int64_t m = find_in_bin(bin.words, hash, pathname, [](int64_t) { return true; });
      if (m >= 0) {
        out.entry = entry_fields(bin.words, m);
        out.entry->pathname = std::string(pathname);
        out.entry->bin_address = bin.address;
      }
    }
    return false;
  }, read_ahead);
  if (!walked) {
    if (!out.entry) return walked.error();
    return out;
  }
  if (imaged) out.image = std::move(image);
  return out;
}

}  // namespace

Result<std::optional<BinEntry>> Lookups::answer(const ChainImage& image, int64_t hash, std::string_view pathname,
                                                bool fresh_fields) {
  std::optional<BinEntry> entry = image.find(hash, pathname);
  if (!entry || !fresh_fields) return entry;
  // Entries never move: the first entry of the pathname lies where the
  // image says. A hash that reads differently there (a file changed
  // behind the lock's back) sends the lookup to the file.
  const int64_t at = entry->bin_address + entry->offset_in_bin;
  Result<Words> words = read_words(file_.os, at, kBinEntryFixedWords);
  if (!words || (*words)[0] != hash) return kel::find_entry(file_.os, file_.header, pathname);
  BinEntry fresh = entry_fields(*words, 0);
  fresh.pathname = std::move(entry->pathname);
  fresh.bin_address = entry->bin_address;
  fresh.offset_in_bin = entry->offset_in_bin;
  return std::optional<BinEntry>(std::move(fresh));
}

Result<std::optional<BinEntry>> Lookups::find_entry(std::string_view pathname, bool fresh_fields) {
  if (deferred_) {
    // A slot met for the first time is looked up as without the cache: no
    // header read, nothing kept; the next lookup in it uses the cache.
    KEL_ASSIGN(int64_t slot_address, slot_address_of(file_.header, pathname));
    const int64_t slot = slot_address - file_.header[hw::kHashTableAddress];
    if (!eager_ && !file_.chains.seen(slot)) {
      file_.chains.mark_seen(slot);
      return kel::find_entry(file_.os, file_.header, pathname);
    }
    read_header_now();
  }
  if (!cached_) return kel::find_entry(file_.os, file_.header, pathname);
  KEL_ASSIGN(int64_t slot_address, slot_address_of(file_.header, pathname));
  const int64_t hash = pathname_hash(pathname);
  if (const ChainImage* image = file_.chains.find(slot_address)) return answer(*image, hash, pathname, fresh_fields);
  for (const auto& [slot, image] : pending_) {
    if (slot == slot_address) return answer(image, hash, pathname, fresh_fields);
  }
  if (eager_) {
    KEL_ASSIGN(bool built, build_index_when_due());
    (void)built;
    if (file_.index) {
      KEL_ASSIGN(IndexAnswer indexed, from_index(hash, pathname));
      if (indexed.answered) return std::move(indexed.entry);
    }
    ++file_.walks_without_index;
  }

  // Fill, or read as an uncached lookup when the image could not be kept.
  if (!one_shot_ && !fills_allowed()) return kel::find_entry(file_.os, file_.header, pathname);
  KEL_ASSIGN(int64_t slot, slot_word(slot_address));
  size_t room = file_.chains.room() > pending_words_ ? file_.chains.room() - pending_words_ : 0;
  if (one_shot_) room = 0;
  KEL_ASSIGN(ChainRead read, read_chain(file_.os, file_.header, slot_address, slot, hash, pathname, room, &prefetched_bins_));
  if (read.too_large) file_.chains.stop_taking();
  if (read.image) {
    pending_words_ += read.image->size();
    pending_.emplace_back(slot_address, std::move(*read.image));
  }
  return read.entry;
}

bool Lookups::fills_allowed() {
  if (!cached_ || file_.chains.full()) return false;
  return lock_free();
}

bool Lookups::lock_free() {
  if (fills_ == Fills::kUnasked) {
    const Result<bool> held = file_.os.others_hold_lock();
    fills_ = held && !*held ? Fills::kAllowed : Fills::kRefused;
  }
  return fills_ == Fills::kAllowed;
}

uint64_t index_due_after(const FileHeader& h) {
  return std::max<uint64_t>(kMinWalksBeforeIndex, static_cast<uint64_t>(std::max<int64_t>(h[hw::kHashesUsed], 0)));
}

Result<bool> Lookups::build_index_when_due() {
  if (!cached_ || file_.walks_without_index < index_due_after(file_.header)) return false;
  if (file_.index && file_.index->tag().w == file_.header.w) return false;
  if (!lock_free()) return false;
  // Whatever comes of it, the next attempt waits for as many walks again:
  // a file that keeps changing under the build is not read whole at every
  // lookup.
  file_.walks_without_index = 0;
  KEL_ASSIGN(std::unique_ptr<PathIndex> built, PathIndex::build(file_.os, file_.header));
  if (!built) return false;
  const Result<FileHeader> again = read_header(file_.os);
  if (!again || again->w != file_.header.w) return false;
  file_.index = std::move(built);
  return true;
}

Result<Lookups::IndexAnswer> Lookups::from_index(int64_t hash, std::string_view pathname) {
  // Exact: the header read by this call is the one the index was built
  // under (or brought to by this handle's own stores), so a hash it does
  // not hold names no entry. Otherwise only the entries it names are
  // used: they are still their pathnames' first entries, and are read
  // afresh.
  const bool exact = cached_ && file_.index->tag().w == file_.header.w;
  EntryPlace place;
  switch (file_.index->probe(hash, place)) {
    case PathIndex::Probe::kAmbiguous:
      return IndexAnswer{};
    case PathIndex::Probe::kAbsent:
      if (exact) return IndexAnswer{true, std::nullopt};
      return IndexAnswer{};
    case PathIndex::Probe::kFound:
      break;
  }
  KEL_ASSIGN(IndexedEntry at, read_indexed_entry(file_.os, file_.header, place, hash, pathname));
  if (at.entry) return IndexAnswer{true, std::move(at.entry)};
  // Another pathname of the same hash: this one has no entry (it would
  // have made the hash ambiguous). A hash that reads differently there
  // means a file changed behind the lock's back: the chain decides, and
  // the index is not used again.
  if (at.hash_matches && exact) return IndexAnswer{true, std::nullopt};
  if (!at.hash_matches) file_.index.reset();
  return IndexAnswer{};
}

void Lookups::prefetch_first_bins(std::span<const std::string> pathnames) {
  if (file_.index || !(one_shot_ || fills_allowed())) return;
  const BinBounds bounds = BinBounds::of(file_.header);
  std::vector<int64_t> firsts;
  for (const std::string& pathname : pathnames) {
    const Result<int64_t> slot_address = slot_address_of(file_.header, pathname);
    if (!slot_address || file_.chains.find(*slot_address) != nullptr) continue;
    const Result<int64_t> slot = slot_word(*slot_address);
    if (slot && bounds.holds_bin(*slot)) firsts.push_back(*slot);
  }
  std::sort(firsts.begin(), firsts.end());
  firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
  // A file read from a source fetches every bin in one call first (a hint:
  // nothing for a local file, and the reads below fail if it did).
  if (file_.os.is_remote()) {
    std::vector<ByteRange> ranges;
    for (const int64_t at : firsts) {
      ranges.push_back({static_cast<uint64_t>(at) * 8, static_cast<uint64_t>(bounds.bin_size) * 8});
    }
    (void)file_.os.prefetch(ranges);
  }
  // Runs of bins at most kReadAheadGap bins apart, up to kReadAheadBins
  // bins' words in one read. A read that fails only leaves its bins to the
  // fills, which read them as before.
  const int64_t bin = bounds.bin_size;
  for (size_t i = 0; i < firsts.size();) {
    size_t j = i + 1;
    while (j < firsts.size() && firsts[j] - firsts[j - 1] <= kReadAheadGap * bin &&
           firsts[j] + bin - firsts[i] <= kReadAheadBins * bin) {
      ++j;
    }
    if (j > i + 1) {
      Result<Words> words = read_words(file_.os, firsts[i], static_cast<uint64_t>(firsts[j - 1] + bin - firsts[i]));
      if (words) {
        prefetched_.push_back(std::move(*words));
        for (size_t k = i; k < j; ++k) {
          prefetched_bins_.bins[firsts[k]] = prefetched_.back().data() + (firsts[k] - firsts[i]);
        }
      }
    }
    i = j;
  }
}

Result<int64_t> Lookups::slot_word(int64_t slot_address) {
  const int64_t first = file_.header[hw::kHashTableAddress];
  const Words* table = file_.chains.slots();
  if (table == nullptr && pending_slots_) table = &*pending_slots_;
  if (table == nullptr && !slots_tried_) {
    slots_tried_ = true;
    const int64_t n = file_.header.low32(hw::kMaxHash);
    if (n >= 1 && n <= kMaxImagedSlots && static_cast<size_t>(n) + pending_words_ <= file_.chains.room()) {
      Result<Words> read = read_words(file_.os, first, static_cast<uint64_t>(n));
      if (read) {
        pending_words_ += read->size();
        pending_slots_ = std::move(*read);
        table = &*pending_slots_;
      }
    }
  }
  // A slot outside the imaged table (a damaged header) is read on its own,
  // with the error that gives.
  if (table != nullptr && slot_address >= first && slot_address - first < static_cast<int64_t>(table->size())) {
    return (*table)[static_cast<size_t>(slot_address - first)];
  }
  return read_word(file_.os, slot_address);
}

void Lookups::one_shot_unless_met(std::span<const std::string> pathnames) {
  if (eager_ || !cached_) return;
  std::vector<int64_t> slots;
  for (const std::string& pathname : pathnames) {
    const Result<int64_t> slot_address = slot_address_of(file_.header, pathname);
    if (!slot_address) return;
    const int64_t slot = *slot_address - file_.header[hw::kHashTableAddress];
    if (file_.chains.met(slot) || file_.chains.find(*slot_address) != nullptr) return;
    slots.push_back(slot);
  }
  for (const int64_t slot : slots) file_.chains.mark_seen(slot);
  one_shot_ = true;
}

void Lookups::commit() {
  prefetched_bins_.bins.clear();
  prefetched_.clear();
  if (one_shot_) pending_slots_.reset();
  if (pending_.empty() && !pending_slots_) return;
  const Result<FileHeader> again = read_header(file_.os);
  if (again && file_.chains.tagged(*again) && again->w == file_.header.w) {
    if (pending_slots_) file_.chains.add_slots(std::move(*pending_slots_));
    for (auto& [slot, image] : pending_) file_.chains.add(slot, std::move(image));
  }
  pending_.clear();
  pending_slots_.reset();
  pending_words_ = 0;
}

Result<std::optional<RecordInfo>> Lookups::find_record(std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(pathname));
  if (!entry || entry->info_address < 1) return std::optional<RecordInfo>();
  return read_record_info(file_.os, entry->info_address);
}

namespace {

// find_entry through the chain cache; after a miss, catch_up and, when
// that changed anything, once more.
Result<std::optional<BinEntry>> lookup(NativeFile& file, std::string_view pathname, bool fresh_fields) {
  KEL_ASSIGN(std::optional<BinEntry> entry, Lookups::begin(file).find_entry(pathname, fresh_fields));
  if (entry) return entry;
  KEL_ASSIGN(bool changed, catch_up(file));
  if (!changed) return entry;
  return find_entry(file.os, file.header, pathname);
}

}  // namespace

Result<std::optional<BinEntry>> lookup_entry(NativeFile& file, std::string_view pathname) {
  return lookup(file, pathname, true);
}

Result<std::optional<RecordInfo>> lookup_record(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, lookup(file, pathname, false));
  if (!entry || entry->info_address < 1) return std::optional<RecordInfo>();
  return read_record_info(file.os, entry->info_address);
}

}  // namespace kel
