// A read cache of a file's bytes, in large pages, kept in memory by OsFile.
//
// Meant for a file that nobody writes while the cache is on, such as the
// source of a squeeze, which holds the file's write lock for the whole
// rebuild: its many small reads then cost memory copies instead of system
// calls.
//
// Contract: a read is served from memory only when every byte it asks for
// lies in pages loaded from the file; anything else (a read that reaches
// the end of the file, a page that could not be loaded) is answered by the
// owner's direct read, so results and errors are those of the file itself.
// Memory is bounded by `max_bytes`: past it the oldest pages are dropped.
//
// The cache makes no system call itself: its owner passes the function that
// reads the disk file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

#include "kel/result.h"

namespace kel {

class ReadCache {
 public:
  static constexpr size_t kPageBytes = size_t{1} << 16;

  // Reads up to `n` bytes of the disk file at `offset`; returns how many
  // (fewer only at the end of the file).
  using ReadFn = std::function<Result<size_t>(uint64_t offset, unsigned char* buf, size_t n)>;

  explicit ReadCache(size_t max_bytes) : max_pages_(max_bytes / kPageBytes > 0 ? max_bytes / kPageBytes : 1) {}

  // Copies the `n` bytes at `offset` into `buf` and returns true when the
  // pages hold them all (loading missing pages through `disk`); false when
  // the caller must read them itself. `offset + n` must not overflow.
  bool read(uint64_t offset, unsigned char* buf, size_t n, const ReadFn& disk);

 private:
  struct Page {
    std::unique_ptr<unsigned char[]> bytes;
    size_t length = 0;  // bytes the file had there (< kPageBytes at its end)
  };
  // The page `index`, loaded when missing; nullptr when it cannot be.
  const Page* page(uint64_t index, const ReadFn& disk);

  size_t max_pages_;
  std::unordered_map<uint64_t, Page> pages_;
  std::deque<uint64_t> loaded_;  // page indexes, oldest first
  // The page found last: a record's info block and areas usually share it.
  uint64_t last_index_ = 0;
  const Page* last_ = nullptr;
};

}  // namespace kel
