// Invariants:
//  * every cached page holds the page's whole current content: bytes
//    written through the cache, and elsewhere the disk file's bytes or
//    zeros beyond the disk file's end (a page is filled before a partial
//    write lands in it);
//  * every cached page starts below size_ (it was created by a write that
//    reached into it), and size_ == max(disk_size_, end of every write);
//  * bytes in [disk_size_, size_) that no page holds were never written:
//    the file will hold zeros there once the pages beyond are flushed, and
//    reads give zeros.
#include "os/write_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kel {

Status WriteCache::read_disk(uint64_t offset, unsigned char* buf, size_t n, const ReadFn& disk) const {
  size_t from_disk = 0;
  if (offset < disk_size_) from_disk = static_cast<size_t>(std::min<uint64_t>(n, disk_size_ - offset));
  if (from_disk > 0) KEL_TRY(disk(offset, buf, from_disk));
  if (from_disk < n) std::memset(buf + from_disk, 0, n - from_disk);
  return ok_status();
}

Result<unsigned char*> WriteCache::page_for_write(uint64_t index, bool whole, const ReadFn& disk) {
  if (last_page_ != nullptr && last_index_ == index) return last_page_;
  auto it = pages_.find(index);
  if (it == pages_.end()) {
    Page page = std::make_unique_for_overwrite<unsigned char[]>(kPageBytes);
    if (!whole) KEL_TRY(read_disk(index * kPageBytes, page.get(), kPageBytes, disk));
    it = pages_.emplace(index, std::move(page)).first;
  }
  last_index_ = index;
  last_page_ = it->second.get();
  return last_page_;
}

Status WriteCache::write(uint64_t offset, const unsigned char* data, size_t n, const ReadFn& disk) {
  const uint64_t end = offset + n;
  while (n > 0) {
    const uint64_t index = offset / kPageBytes;
    const size_t in_page = static_cast<size_t>(offset % kPageBytes);
    const size_t take = std::min(n, kPageBytes - in_page);
    KEL_ASSIGN(unsigned char* page, page_for_write(index, take == kPageBytes, disk));
    std::memcpy(page + in_page, data, take);
    data += take;
    offset += take;
    n -= take;
  }
  if (end > size_) size_ = end;
  return ok_status();
}

Status WriteCache::read(uint64_t offset, unsigned char* buf, size_t n, const ReadFn& disk) {
  while (n > 0) {
    const uint64_t index = offset / kPageBytes;
    const size_t in_page = static_cast<size_t>(offset % kPageBytes);
    auto it = pages_.lower_bound(index);
    if (it != pages_.end() && it->first == index) {
      const size_t take = std::min(n, kPageBytes - in_page);
      std::memcpy(buf, it->second.get() + in_page, take);
      buf += take;
      offset += take;
      n -= take;
      continue;
    }
    // A run of pages that are not cached: one disk read up to the next
    // cached page.
    size_t take = n;
    if (it != pages_.end()) {
      const uint64_t next_cached = it->first * kPageBytes;  // > offset
      take = static_cast<size_t>(std::min<uint64_t>(n, next_cached - offset));
    }
    KEL_TRY(read_disk(offset, buf, take, disk));
    buf += take;
    offset += take;
    n -= take;
  }
  return ok_status();
}

Status WriteCache::flush(const WriteFn& out) {
  std::vector<struct iovec> parts;
  uint64_t disk_end = disk_size_;
  auto it = pages_.begin();
  while (it != pages_.end()) {
    const uint64_t first = it->first;
    const uint64_t run_start = first * kPageBytes;
    uint64_t run_end = run_start;
    parts.clear();
    for (uint64_t index = first; it != pages_.end() && it->first == index; ++it, ++index) {
      const uint64_t page_start = index * kPageBytes;
      const size_t len = static_cast<size_t>(std::min<uint64_t>(kPageBytes, size_ - page_start));
      parts.push_back({it->second.get(), len});
      run_end = page_start + len;
    }
    KEL_TRY(out(run_start, parts));
    disk_end = std::max(disk_end, run_end);
  }
  disk_size_ = disk_end;
  pages_.clear();
  last_page_ = nullptr;
  return ok_status();
}

void WriteCache::note_disk_write(uint64_t end) {
  disk_size_ = std::max(disk_size_, end);
  size_ = std::max(size_, end);
}

}  // namespace kel
