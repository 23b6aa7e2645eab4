// kel::RangeSource: the bytes of a file kept somewhere other than a local
// disk (an object store, a web server, a file object), as the storage core
// reads them. A File opened on a source (File::open_source) is read-only:
// every operation that writes fails with the read-only file system error.
//
// Contract for implementations:
//  * The source is one version of the file: `size()` and every byte it
//    hands out belong to that version for its whole life. A source that
//    finds the file changed fails the read; it never returns bytes of
//    another version.
//  * `read_ranges` fills every buffer with exactly its range's bytes, or
//    fails; nothing it returned on failure is used. It may fetch the ranges
//    together (one request, or requests in flight at once).
//  * A source is used by one thread at a time (the File's owner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kel/result.h"

namespace kel {

struct ByteRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

class RangeSource {
 public:
  virtual ~RangeSource() = default;
  // Length of the file in bytes.
  virtual uint64_t size() const = 0;
  // Reads ranges[i] into out[i] (each out[i] holds ranges[i].size bytes).
  virtual Status read_ranges(std::span<const ByteRange> ranges, std::span<unsigned char* const> out) = 0;
};

// How a File opened on a source caches what it read.
struct SourceOptions {
  // Most bytes kept between operations; older blocks are dropped first.
  uint64_t cache_bytes = uint64_t{32} << 20;
  // A read that misses fetches this much forward from its first missing
  // byte (a power of two): a request costs far more than a block's bytes.
  uint64_t block_bytes = uint64_t{1} << 20;
  // Bytes from the start of the file fetched in the first request on open:
  // the header, the hash table and the first bin block of a file as the
  // core lays it out.
  uint64_t open_bytes = uint64_t{256} << 10;
};

}  // namespace kel
