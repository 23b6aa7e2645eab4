// RangeCache: the bytes of a RangeSource (kel/source.h) in whole blocks,
// kept up to a bounded size, so that the many small reads of an operation
// (a header, a bin, an info block, its values) cost few fetches of the
// source.
//
// Contract:
//  * `read` delivers exactly the bytes asked for, or fails with the
//    unexpected-end error (beyond the file's length) or the source's error;
//    a failed fetch leaves the cache as it was.
//  * Every fetch is block-aligned; the blocks one call needs and does not
//    hold are fetched in one call of the source, neighbours joined into one
//    range (gaps of a few blocks are fetched too, to keep ranges few).
//  * A read that misses at the block right after the last run fetched is
//    taken as a scan: the run fetched for it is twice the last one (up to
//    4 MiB), so that a file read front to back costs few requests.
//  * At most `cache_bytes` are held between calls; the blocks used longest
//    ago go first. A read larger than half the cache is served without
//    keeping it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "kel/result.h"
#include "kel/source.h"

namespace kel {

class RangeCache {
 public:
  RangeCache(std::shared_ptr<RangeSource> source, SourceOptions options);

  uint64_t size() const { return size_; }
  // Reads exactly `n` bytes at `offset`.
  Status read(uint64_t offset, void* buf, size_t n);
  // Reads up to `n` bytes at `offset`, fewer only at the end of the file.
  Result<size_t> read_up_to(uint64_t offset, void* buf, size_t n);
  // Brings every block of `ranges` (clamped to the file) into the cache, the
  // missing ones in one call of the source.
  Status prefetch(std::span<const ByteRange> ranges);

  // Blocks fetched and calls of the source made so far.
  uint64_t fetch_calls() const { return fetch_calls_; }

 private:
  struct Block {
    std::vector<unsigned char> bytes;
    uint64_t last_use = 0;
  };
  // Fetches the blocks `wanted` (sorted, none held) into `got`, by index.
  Status fetch_blocks(const std::vector<uint64_t>& wanted, std::unordered_map<uint64_t, Block>& got);
  void keep(std::unordered_map<uint64_t, Block>& got);
  uint64_t block_end(uint64_t index) const;

  std::shared_ptr<RangeSource> source_;
  SourceOptions options_;
  uint64_t size_ = 0;
  std::unordered_map<uint64_t, Block> blocks_;
  uint64_t held_ = 0;
  uint64_t clock_ = 0;
  uint64_t fetch_calls_ = 0;
  // The block after the last run fetched, and that run's length in blocks.
  uint64_t next_block_ = 0;
  uint64_t last_run_ = 0;
};

}  // namespace kel
