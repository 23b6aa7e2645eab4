// Chain images. Invariants: an image's words are a sequence of
// [address, n, n bin words] records written only by add_bin, so find never
// reads past them; n is the bin's scan end, which lies within the bin, so a
// kept bin is never longer than the bin the walk read; held_ is the sum of
// the sizes of the images in chains_ and never exceeds kMaxCachedWords.
#include "format/chain_cache.h"

#include "format/bins.h"

namespace kel {

void ChainImage::add_bin(const ChainBin& bin) {
  const size_t n = static_cast<size_t>(bin.scan.end);
  words_.push_back(bin.address);
  words_.push_back(static_cast<int64_t>(n));
  words_.insert(words_.end(), bin.words.begin(), bin.words.begin() + static_cast<std::ptrdiff_t>(n));
}

std::optional<BinEntry> ChainImage::find(int64_t hash, std::string_view pathname) const {
  const std::span<const int64_t> all(words_);
  size_t at = 0;
  while (at + 2 <= all.size()) {
    const int64_t address = all[at];
    const size_t n = static_cast<size_t>(all[at + 1]);
    const std::span<const int64_t> bin = all.subspan(at + 2, n);
    const int64_t m = find_in_bin(bin, hash, pathname, [](int64_t) { return true; });
    if (m >= 0) {
      BinEntry e = entry_fields(bin, m);
      e.pathname = std::string(pathname);
      e.bin_address = address;
      return e;
    }
    at += 2 + n;
  }
  return std::nullopt;
}

void ChainCache::reset(const FileHeader& header) {
  clear();
  tag_ = header;
}

void ChainCache::clear() {
  chains_.clear();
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
