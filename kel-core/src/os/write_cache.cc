// Invariants:
//  * every cached page holds the page's whole current content: bytes
//    written through the cache, and elsewhere the disk file's bytes or
//    zeros beyond the disk file's end (a page is filled before a partial
//    write lands in it);
//  * every cached page starts below size_ (it was created by a write that
//    reached into it), and size_ == max(disk_size_, end of every write);
//  * bytes in [disk_size_, size_) that no page holds were never written:
//    the file will hold zeros there once the pages beyond are flushed, and
//    reads give zeros;
//  * dense_ holds the pages below kDensePages, far_ the others, and count_
//    is the number of pages in both.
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

unsigned char* WriteCache::find(uint64_t index) const {
  if (index < dense_.size()) return dense_[index].get();
  if (index < kDensePages) return nullptr;
  auto it = far_.find(index);
  return it == far_.end() ? nullptr : it->second.get();
}

Result<unsigned char*> WriteCache::page_for_write(uint64_t index, bool whole, const ReadFn& disk) {
  if (last_page_ != nullptr && last_index_ == index) return last_page_;
  unsigned char* found = find(index);
  if (found == nullptr) {
    Page page = std::make_unique_for_overwrite<unsigned char[]>(kPageBytes);
    if (!whole) KEL_TRY(read_disk(index * kPageBytes, page.get(), kPageBytes, disk));
    found = page.get();
    if (index < kDensePages) {
      if (index >= dense_.size()) dense_.resize(static_cast<size_t>(index) + 1);
      dense_[static_cast<size_t>(index)] = std::move(page);
    } else {
      far_.emplace(index, std::move(page));
    }
    ++count_;
  }
  last_index_ = index;
  last_page_ = found;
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
    const size_t in_page = static_cast<size_t>(offset % kPageBytes);
    if (const unsigned char* page = find(offset / kPageBytes)) {
      const size_t take = std::min(n, kPageBytes - in_page);
      std::memcpy(buf, page + in_page, take);
      buf += take;
      offset += take;
      n -= take;
      continue;
    }
    // A run of pages that are not cached: one disk read up to the next
    // cached page or the end of the request.
    size_t take = std::min(n, kPageBytes - in_page);
    while (take < n && find((offset + take) / kPageBytes) == nullptr) take += std::min(n - take, kPageBytes);
    KEL_TRY(read_disk(offset, buf, take, disk));
    buf += take;
    offset += take;
    n -= take;
  }
  return ok_status();
}

Status WriteCache::flush(const WriteFn& out) {
  // Every page in ascending order: the vector's, then the map's (all of
  // whose indexes are larger).
  std::vector<std::pair<uint64_t, const unsigned char*>> all;
  all.reserve(count_);
  for (size_t index = 0; index < dense_.size(); ++index) {
    if (dense_[index]) all.emplace_back(index, dense_[index].get());
  }
  for (const auto& [index, page] : far_) all.emplace_back(index, page.get());

  std::vector<WritePart> parts;
  uint64_t disk_end = disk_size_;
  for (size_t first = 0; first < all.size();) {
    const uint64_t run_start = all[first].first * kPageBytes;
    uint64_t run_end = run_start;
    parts.clear();
    size_t i = first;
    for (uint64_t index = all[first].first; i < all.size() && all[i].first == index; ++i, ++index) {
      const uint64_t page_start = index * kPageBytes;
      const size_t len = static_cast<size_t>(std::min<uint64_t>(kPageBytes, size_ - page_start));
      parts.push_back({all[i].second, len});
      run_end = page_start + len;
    }
    first = i;
    KEL_TRY(out(run_start, parts));
    disk_end = std::max(disk_end, run_end);
  }
  disk_size_ = disk_end;
  dense_.clear();
  far_.clear();
  count_ = 0;
  last_page_ = nullptr;
  return ok_status();
}

void WriteCache::note_disk_write(uint64_t end) {
  disk_size_ = std::max(disk_size_, end);
  size_ = std::max(size_, end);
}

}  // namespace kel
