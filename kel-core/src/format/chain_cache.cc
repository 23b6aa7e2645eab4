// Chain images. Invariants: an image's words are a sequence of
// [address, n, n bin words] records written only by add_bin, so find never
// reads past them; n is the bin's scan end, which lies within the bin, so a
// kept bin is never longer than the bin the walk read; hashes_ and places_
// list the entries scan_bin visits in the kept bins, in chain order, which
// are the entries find_in_bin would visit, so the first match found through
// them is the one walk_chain and find_in_bin find; held_ is the sum of
// the sizes of the images in chains_ and never exceeds kMaxCachedWords.
#include "format/chain_cache.h"

#include "format/bins.h"
#include "format/hash.h"

namespace kel {

void ChainImage::add_bin(const ChainBin& bin) {
  const size_t n = static_cast<size_t>(bin.scan.end);
  const size_t record = words_.size();
  words_.push_back(bin.address);
  words_.push_back(static_cast<int64_t>(n));
  const auto kept = bin.words.first(n);
  words_.insert(words_.end(), kept.begin(), kept.end());
  // A bin is at most 2^24 words and a chain at most 10000 bins, but the
  // image stops growing at the cache's room (below 2^23 words), so both
  // halves fit in 32 bits.
  scan_bin(kept, [&](int64_t m, int64_t) {
    hashes_.push_back(kept[static_cast<size_t>(m)]);
    places_.push_back((static_cast<uint64_t>(record) << 32) | static_cast<uint64_t>(m));
    return false;
  });
}

std::optional<BinEntry> ChainImage::find(int64_t hash, std::string_view pathname) const {
  for (size_t i = 0; i < hashes_.size(); ++i) {
    if (hashes_[i] != hash) continue;
    const size_t record = static_cast<size_t>(places_[i] >> 32);
    const auto m = static_cast<int64_t>(places_[i] & 0xffffffffu);
    const std::span<const int64_t> bin(words_.data() + record + 2, static_cast<size_t>(words_[record + 1]));
    const int64_t w = high32(bin[static_cast<size_t>(m) + 2]);
    if (!entry_matches(bin, m, w, pathname)) continue;
    BinEntry e = entry_fields(bin, m);
    e.pathname = std::string(pathname);
    e.bin_address = words_[record];
    return e;
  }
  return std::nullopt;
}

void ChainCache::reset(const FileHeader& header) {
  clear();
  tag_ = header;
}

void ChainCache::clear() {
  chains_.clear();
  slots_.reset();
  held_ = 0;
  full_ = false;
  tag_.reset();
}

const ChainImage* ChainCache::find(int64_t slot_address) const {
  const auto it = chains_.find(slot_address);
  return it == chains_.end() ? nullptr : &it->second;
}

bool ChainCache::add(int64_t slot_address, ChainImage image) {
  const size_t words = image.size();
  if (words > kMaxCachedWords - held_) {
    full_ = true;
    return false;
  }
  const auto [it, inserted] = chains_.emplace(slot_address, std::move(image));
  if (inserted) held_ += words;
  return inserted;
}

}  // namespace kel

namespace kel {

bool ChainCache::add_slots(Words table) {
  if (slots_ || table.size() > room()) return false;
  held_ += table.size();
  slots_ = std::move(table);
  return true;
}

}  // namespace kel
