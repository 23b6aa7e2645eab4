// Invariants:
//  * every page holds the file's bytes [index * kPageBytes, + length) as
//    they were read, and nobody has written them since (the owner's
//    contract);
//  * loaded_ lists every page once, and pages_.size() <= max_pages_;
//  * last_, when set, is the page last_index_ in pages_ (it is set only
//    after any eviction of the same call).
#include "os/read_cache.h"

#include <algorithm>
#include <cstring>

namespace kel {

const ReadCache::Page* ReadCache::page(uint64_t index, const ReadFn& disk) {
  if (last_ != nullptr && last_index_ == index) return last_;
  if (auto it = pages_.find(index); it != pages_.end()) {
    last_index_ = index;
    last_ = &it->second;
    return last_;
  }
  if (index > UINT64_MAX / kPageBytes) return nullptr;
  Page page;
  page.bytes = std::make_unique_for_overwrite<unsigned char[]>(kPageBytes);
  auto got = disk(index * kPageBytes, page.bytes.get(), kPageBytes);
  if (!got.ok()) return nullptr;
  page.length = *got;
  while (pages_.size() >= max_pages_ && !loaded_.empty()) {
    pages_.erase(loaded_.front());
    loaded_.pop_front();
  }
  loaded_.push_back(index);
  last_index_ = index;
  last_ = &pages_.emplace(index, std::move(page)).first->second;
  return last_;
}

bool ReadCache::read(uint64_t offset, unsigned char* buf, size_t n, const ReadFn& disk) {
  // A read longer than the cache could hold gains nothing from it.
  if (n > (max_pages_ - 1) * kPageBytes) return false;
  while (n > 0) {
    const uint64_t index = offset / kPageBytes;
    const size_t in_page = static_cast<size_t>(offset % kPageBytes);
    const Page* p = page(index, disk);
    const size_t take = std::min(n, kPageBytes - in_page);
    if (p == nullptr || p->length < in_page + take) return false;
    std::memcpy(buf, p->bytes.get() + in_page, take);
    buf += take;
    offset += take;
    n -= take;
  }
  return true;
}

}  // namespace kel
