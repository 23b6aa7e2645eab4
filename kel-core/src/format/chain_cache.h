// Images of slot chains kept in memory, so that a lookup in a large file
// reads no slot word and no bin.
//
// A ChainCache holds, for some hash-table slots, the bins of the slot's
// chain exactly as walk_chain met them, each cut to the words that hold its
// entries (a bin's free tail is left out: searching the cut bin finds what
// searching the whole bin finds). Every image belongs to one header, the
// cache's tag: the images are the bins as they were while the file's header
// read the tag. Whether a stored image still describes the file is decided
// by the caller (ops/lookups.h), which drops the cache whenever the header
// differs from the tag.
//
// The hash table itself may be imaged too, so that filling a slot's image
// reads no slot word. Memory is bounded: the images together never exceed
// kMaxCachedWords words (bookkeeping included). Once the cache is full, add refuses new
// images; what it holds stays until the cache is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/bin_chain.h"
#include "format/header.h"
#include "format/words.h"

namespace kel {

// Hash tables of more slots than this are not imaged (the usual one has
// 8192).
constexpr int64_t kMaxImagedSlots = int64_t{1} << 16;

// 64 MiB of words per handle: enough for the chains of every slot a
// sample of some thousands of pathnames touches in a file of 10^6 records.
constexpr size_t kMaxCachedWords = size_t{1} << 23;

// The bins of one chain, in walk order: for each bin its address, its kept
// length n, then its first n words. Beside them, the hash of every entry in
// chain order and where the entry lies, so that a lookup compares a few
// cache lines of hashes instead of walking every bin's words.
class ChainImage {
 public:
  // Appends the bin at `address` as walk_chain handed it over.
  void add_bin(const ChainBin& bin);

  // The first entry of `pathname` (its hash `hash`) in the chain, as
  // find_entry returns it (pathname: the requested text; bin_address and
  // offset_in_bin: where it lies in the file). nullopt when none.
  std::optional<BinEntry> find(int64_t hash, std::string_view pathname) const;

  // Words held, bookkeeping included.
  size_t size() const { return words_.size() + 2 * hashes_.size() + kOverheadWords; }

 private:
  static constexpr size_t kOverheadWords = 12;  // the map node and vectors
  Words words_;
  std::vector<int64_t> hashes_;  // word 0 of each entry, in chain order
  // For each entry: the index in words_ of its bin's address word (high
  // 32 bits) and its offset in the bin (low 32 bits).
  std::vector<uint64_t> places_;
};

class ChainCache {
 public:
  // True when the images were taken under `header`.
  bool tagged(const FileHeader& header) const { return tag_ && tag_->w == header.w; }
  const FileHeader* tag() const { return tag_ ? &*tag_ : nullptr; }

  // Drops every image and takes `header` as the tag of the images to come.
  void reset(const FileHeader& header);
  // Drops every image and the tag.
  void clear();

  // The image of the slot at `slot_address`; null when none is held.
  const ChainImage* find(int64_t slot_address) const;
  // Keeps `image` for the slot; false (nothing kept) when it would not fit,
  // and from then on the cache is full.
  bool add(int64_t slot_address, ChainImage image);
  // True once an image did not fit: no more are taken until the cache is
  // dropped.
  bool full() const { return full_; }
  // Words an image may still take.
  size_t room() const { return kMaxCachedWords - held_; }
  // Makes the cache full, for an image found too large on the way.
  void stop_taking() { full_ = true; }

  // The image of the whole hash table (max_hash words from
  // hash_table_address), when one is held; null otherwise.
  const Words* slots() const { return slots_ ? &*slots_ : nullptr; }
  // Keeps `table` as that image; false (nothing kept) when it would not fit.
  bool add_slots(Words table);

  // How often each slot was looked up, kept across clear() and reset(). In
  // a file of short chains a cached lookup saves one read (slot and bin
  // against the header) while a fill costs three more (the header, the
  // lock question, the header again), so the cache pays only in slots that
  // are looked up again and again: it starts at a slot's
  // kLookupsBeforeCache + 1st lookup, and a handle that reads each record a
  // few times reads the file as before the cache existed. Slot numbers
  // outside [0, 2^20) are never counted.
  static constexpr uint8_t kLookupsBeforeCache = 6;
  bool seen(int64_t slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < seen_.size() &&
           seen_[static_cast<size_t>(slot)] >= kLookupsBeforeCache;
  }
  // Whether the slot was looked up at all before.
  bool met(int64_t slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < seen_.size() && seen_[static_cast<size_t>(slot)] > 0;
  }
  void mark_seen(int64_t slot) {
    if (slot < 0 || slot >= kMaxSeenSlots) return;
    if (static_cast<size_t>(slot) >= seen_.size()) seen_.resize(static_cast<size_t>(slot) + 1, 0);
    uint8_t& n = seen_[static_cast<size_t>(slot)];
    if (n < kLookupsBeforeCache) ++n;
  }

 private:
  std::optional<FileHeader> tag_;
  std::unordered_map<int64_t, ChainImage> chains_;
  static constexpr int64_t kMaxSeenSlots = int64_t{1} << 20;
  std::optional<Words> slots_;
  std::vector<uint8_t> seen_;
  size_t held_ = 0;
  bool full_ = false;
};

}  // namespace kel
