// RangeCache: the bytes of a RangeSource (kel/source.h) in pages of 4 KiB,
// kept up to a bounded size, so that the many small reads of an operation
// (a header, a bin, an info block, its values) cost few fetches of the
// source.
//
// Contract:
//  * `read` delivers exactly the bytes asked for, or fails with the
//    unexpected-end error (beyond the file's length) or the source's error;
//    a failed fetch leaves the cache as it was.
//  * A read that misses fetches, in one call of the source, its missing
//    pages and the pages after them up to `block_bytes` from its first
//    missing page (records are read forward from their info block: one
//    fetch then serves a whole record that is smaller than a block).
//  * A read that misses at the page right after the last run fetched is
//    taken as a scan: the run fetched for it is twice the last one (up to
//    4 MiB), so that a file read front to back costs few requests.
//  * `prefetch` brings the pages of many ranges in one call of the source:
//    ranges less than 256 KiB apart are fetched as one (a request costs far
//    more than the bytes between them); the pages between are kept only
//    when everything fetched fits in half the cache. It fetches at most
//    half the cache of pages asked for; what lies beyond is read when it is
//    asked for. Pages it is asked for and holds count as just used. A
//    prefetch of a few ranges fetches each a block forward, as a read does.
//    A prefetch that fails fails the next read with its error, so that a
//    caller that takes it as a hint never fetches again what failed.
//  * At most `cache_bytes` are held between calls; the pages used longest
//    ago go first. A read larger than half the cache is served without
//    keeping it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kel/result.h"
#include "kel/source.h"

namespace kel {

class RangeCache {
 public:
  static constexpr uint64_t kPageBytes = 4096;

  RangeCache(std::shared_ptr<RangeSource> source, SourceOptions options);

  uint64_t size() const { return size_; }
  // Reads exactly `n` bytes at `offset`.
  Status read(uint64_t offset, void* buf, size_t n);
  // Reads up to `n` bytes at `offset`, fewer only at the end of the file.
  Result<size_t> read_up_to(uint64_t offset, void* buf, size_t n);
  // Brings the pages of `ranges` (clamped to the file) into the cache, the
  // missing ones in one call of the source; without `forward`, only them.
  Status prefetch(std::span<const ByteRange> ranges, bool forward = true);

  // Calls of the source made so far.
  uint64_t fetch_calls() const { return fetch_calls_; }

 private:
  struct Page {
    uint64_t index = 0;
    std::vector<unsigned char> bytes;
  };
  using Lru = std::list<Page>;  // most recently used first
  // A run of pages [first, last] to fetch.
  using Span = std::pair<uint64_t, uint64_t>;

  uint64_t page_count() const { return (size_ + kPageBytes - 1) / kPageBytes; }
  uint64_t page_end(uint64_t index) const;
  bool holds(uint64_t index) const { return pages_.count(index) != 0; }
  // Fetches `spans` in one call of the source; hands each fetched page to
  // `take(index, bytes)`.
  template <typename Take>
  Status fetch(const std::vector<Span>& spans, Take&& take);
  // Keeps a page (a copy of `bytes`), dropping the oldest to make room.
  void keep(uint64_t index, const unsigned char* bytes, size_t n);

  std::shared_ptr<RangeSource> source_;
  SourceOptions options_;
  uint64_t size_ = 0;
  Lru lru_;
  std::unordered_map<uint64_t, Lru::iterator> pages_;
  uint64_t held_ = 0;
  uint64_t fetch_calls_ = 0;
  // The failure of the last prefetch, until a read reports it.
  Status failed_ = ok_status();
  // The page after the last run fetched, and that run's length in pages.
  uint64_t next_page_ = 0;
  uint64_t last_run_ = 0;
};

}  // namespace kel
