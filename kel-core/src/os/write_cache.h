// A write-back cache of a file's pages, kept in memory by OsFile.
//
// Meant for a file that no other handle or process reads or writes while
// the cache holds data, such as a rebuilt file that only a rename will make
// visible: its many small writes then cost memory copies instead of system
// calls, and reach the file in a few large gather writes.
//
// Contract: the file's content as seen through the cache is, page by page,
// the cached page when there is one and otherwise the bytes on disk, with
// zeros where the disk file is shorter than the logical length (the bytes a
// write beyond the end leaves in between read as zeros once written, too).
// Writes land in pages; reads merge pages and disk bytes, so a read never
// returns stale bytes. `flush` writes every page in ascending order, whole
// runs of consecutive pages per call, never beyond the logical length, and
// then drops the pages.
//
// The cache makes no system call itself: its owner passes the functions
// that read and write the disk file.
#pragma once

#include "os/system.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "kel/result.h"

namespace kel {

class WriteCache {
 public:
  static constexpr size_t kPageBytes = size_t{1} << 14;

  // Reads exactly `n` bytes of the disk file at `offset`.
  using ReadFn = std::function<Status(uint64_t offset, unsigned char* buf, size_t n)>;
  // Writes the buffers of `parts`, one after another, at `offset`.
  using WriteFn = std::function<Status(uint64_t offset, std::span<const WritePart> parts)>;

  // `disk_size` is the length of the disk file now.
  WriteCache(size_t max_bytes, uint64_t disk_size) : max_bytes_(max_bytes), disk_size_(disk_size), size_(disk_size) {}

  // The logical length: the disk file's, or the end of the furthest write.
  uint64_t size() const { return size_; }
  // Memory the pages take.
  size_t cached_bytes() const { return count_ * kPageBytes; }
  size_t max_bytes() const { return max_bytes_; }
  void set_max_bytes(size_t max_bytes) { max_bytes_ = max_bytes; }
  bool empty() const { return count_ == 0; }

  // Places `n` bytes at `offset`; `offset + n` must not overflow. A page
  // that the write covers only partly is first filled from `disk` (only
  // the part that lies in the disk file; the rest is zeros).
  Status write(uint64_t offset, const unsigned char* data, size_t n, const ReadFn& disk);

  // Copies the `n` bytes at `offset` into `buf`; they must lie within
  // size(). Bytes of no page come from `disk`, or are zeros beyond it.
  Status read(uint64_t offset, unsigned char* buf, size_t n, const ReadFn& disk);

  // Writes every page to `out` and drops them. A failure leaves every page
  // in place, so the data stays readable and a later flush retries it.
  Status flush(const WriteFn& out);

  // Records that the disk file was written directly up to `end` (while the
  // cache was empty).
  void note_disk_write(uint64_t end);

 private:
  using Page = std::unique_ptr<unsigned char[]>;
  // Pages below this index are found by indexing a vector (the files a
  // cache serves grow from their start); pages beyond it, which only a
  // write far past the end makes, by a map. The vector's length is bounded
  // by it (8 MiB of pointers).
  static constexpr uint64_t kDensePages = uint64_t{1} << 20;

  // The cached page `index`, or nullptr.
  unsigned char* find(uint64_t index) const;

  // The page for a write, filled from disk first unless `whole`.
  Result<unsigned char*> page_for_write(uint64_t index, bool whole, const ReadFn& disk);
  // Fills `n` bytes at `offset` from the disk file, zeros beyond its end.
  Status read_disk(uint64_t offset, unsigned char* buf, size_t n, const ReadFn& disk) const;

  size_t max_bytes_;
  uint64_t disk_size_;  // length of the disk file as this cache has left it
  uint64_t size_;       // logical length: max(disk_size_, end of every write)
  std::vector<Page> dense_;        // by index, below kDensePages
  std::map<uint64_t, Page> far_;   // by index, from kDensePages on
  size_t count_ = 0;               // pages held in both
  // The page touched last: appends stay on one page for many writes.
  uint64_t last_index_ = 0;
  unsigned char* last_page_ = nullptr;
};

}  // namespace kel
