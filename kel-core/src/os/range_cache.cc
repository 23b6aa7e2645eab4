#include "os/range_cache.h"

#include <algorithm>
#include <cstring>

namespace kel {

namespace {
// Held pages between missing ones of a read's run are fetched again when
// there are at most this many: one range costs a round trip, a few pages
// more cost little.
constexpr uint64_t kJoinHeldPages = 16;
// Ranges of a prefetch this close are fetched as one range.
constexpr uint64_t kJoinGapBytes = uint64_t{256} << 10;
// The longest range a prefetch asks for.
constexpr uint64_t kMaxSpanBytes = uint64_t{8} << 20;
// The longest run a scan fetches ahead, in bytes.
constexpr uint64_t kMaxReadAheadBytes = uint64_t{4} << 20;

uint64_t power_of_two_at_least(uint64_t n) {
  uint64_t p = RangeCache::kPageBytes;
  while (p < n && p < (uint64_t{1} << 30)) p <<= 1;
  return p;
}
}  // namespace

RangeCache::RangeCache(std::shared_ptr<RangeSource> source, SourceOptions options)
    : source_(std::move(source)), options_(options) {
  options_.block_bytes = power_of_two_at_least(options_.block_bytes);
  size_ = source_->size();
}

uint64_t RangeCache::page_end(uint64_t index) const {
  const uint64_t end = (index + 1) * kPageBytes;
  return end < size_ ? end : size_;
}

template <typename Take>
Status RangeCache::fetch(const std::vector<Span>& spans, Take&& take) {
  if (spans.empty()) return ok_status();
  std::vector<ByteRange> ranges;
  std::vector<std::vector<unsigned char>> buffers;
  ranges.reserve(spans.size());
  buffers.reserve(spans.size());
  for (const auto& [first, last] : spans) {
    const uint64_t start = first * kPageBytes;
    const uint64_t end = page_end(last);
    ranges.push_back({start, end - start});
    buffers.emplace_back(static_cast<size_t>(end - start));
  }
  std::vector<unsigned char*> out;
  out.reserve(buffers.size());
  for (auto& b : buffers) out.push_back(b.data());
  ++fetch_calls_;
  KEL_TRY(source_->read_ranges(ranges, out));
  for (size_t r = 0; r < spans.size(); ++r) {
    for (uint64_t index = spans[r].first; index <= spans[r].second; ++index) {
      const uint64_t from = index * kPageBytes - ranges[r].offset;
      take(index, buffers[r].data() + from, static_cast<size_t>(page_end(index) - index * kPageBytes));
    }
  }
  return ok_status();
}

void RangeCache::keep(uint64_t index, const unsigned char* bytes, size_t n) {
  if (holds(index) || n > options_.cache_bytes) return;
  while (held_ + n > options_.cache_bytes && !lru_.empty()) {
    held_ -= lru_.back().bytes.size();
    pages_.erase(lru_.back().index);
    lru_.pop_back();
  }
  lru_.push_front(Page{index, std::vector<unsigned char>(bytes, bytes + n)});
  pages_.emplace(index, lru_.begin());
  held_ += n;
}

Status RangeCache::prefetch(std::span<const ByteRange> ranges, bool forward) {
  std::vector<uint64_t> wanted;
  for (const ByteRange& r : ranges) {
    if (r.size == 0 || r.offset >= size_) continue;
    const uint64_t end = r.offset + std::min(r.size, size_ - r.offset);
    for (uint64_t index = r.offset / kPageBytes; index * kPageBytes < end; ++index) {
      auto it = pages_.find(index);
      if (it == pages_.end()) {
        wanted.push_back(index);
      } else {
        lru_.splice(lru_.begin(), lru_, it->second);  // about to be read: kept longer
      }
    }
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // What the cache cannot keep is not worth fetching ahead.
  const uint64_t most = std::max<uint64_t>(1, options_.cache_bytes / 2 / kPageBytes);
  if (wanted.size() > most) wanted.resize(most);
  if (wanted.empty()) return ok_status();
  std::vector<Span> spans;
  for (const uint64_t index : wanted) {
    if (!spans.empty() && (index - spans.back().second - 1) * kPageBytes <= kJoinGapBytes &&
        (index - spans.back().first + 1) * kPageBytes <= kMaxSpanBytes) {
      spans.back().second = index;
    } else {
      spans.emplace_back(index, index);
    }
  }
  // A few ranges (a lookup's bins) are fetched a block forward, as reads
  // are: what follows a bin or a record head is often read next.
  const uint64_t block = std::max<uint64_t>(1, options_.block_bytes / kPageBytes);
  if (forward && spans.size() * block <= options_.cache_bytes / 4 / kPageBytes) {
    for (size_t i = 0; i < spans.size(); ++i) {
      uint64_t end = std::min(spans[i].first + block - 1, page_count() - 1);
      if (i + 1 < spans.size()) end = std::min(end, spans[i + 1].first - 1);
      while (end > spans[i].second && holds(end)) --end;
      spans[i].second = std::max(spans[i].second, end);
    }
  }
  // The pages between those asked for are kept too when all fit in half
  // the cache (a bin that no slot names, the end of a record).
  uint64_t span_pages = 0;
  for (const auto& [first, last] : spans) span_pages += last + 1 - first;
  const bool keep_all = span_pages <= most;
  Status fetched = fetch(spans, [&](uint64_t index, const unsigned char* bytes, size_t n) {
    if (keep_all || std::binary_search(wanted.begin(), wanted.end(), index)) keep(index, bytes, n);
  });
  if (!fetched.ok()) {
    failed_ = fetched;
    return fetched;
  }
  if (spans.size() == 1) {
    next_page_ = spans.front().second + 1;
    last_run_ = spans.front().second + 1 - spans.front().first;
  }
  return ok_status();
}

Result<size_t> RangeCache::read_up_to(uint64_t offset, void* buf, size_t n) {
  if (offset >= size_) return size_t{0};
  const uint64_t take = std::min<uint64_t>(n, size_ - offset);
  KEL_TRY(read(offset, buf, static_cast<size_t>(take)));
  return static_cast<size_t>(take);
}

Status RangeCache::read(uint64_t offset, void* buf, size_t n) {
  if (!failed_.ok()) {
    Status failed = std::move(failed_);
    failed_ = ok_status();
    return failed;
  }
  if (n == 0) return ok_status();
  if (offset > size_ || n > size_ - offset) return CoreError::unexpected_end();
  auto* dst = static_cast<unsigned char*>(buf);
  const uint64_t first = offset / kPageBytes;
  const uint64_t last = (offset + n - 1) / kPageBytes;
  if ((last - first + 1) * kPageBytes > options_.cache_bytes / 2) {
    // Too large to keep: one range straight into the caller's buffer.
    const ByteRange range{offset, n};
    unsigned char* out[] = {dst};
    ++fetch_calls_;
    return source_->read_ranges(std::span<const ByteRange>(&range, 1), out);
  }
  // The part of page `index` that the read covers, into its place.
  auto copy = [&](uint64_t index, const unsigned char* bytes, size_t len) {
    const uint64_t start = index * kPageBytes;
    const uint64_t from = std::max(offset, start);
    const uint64_t to = std::min<uint64_t>(offset + n, start + len);
    if (to > from) std::memcpy(dst + (from - offset), bytes + (from - start), static_cast<size_t>(to - from));
  };
  uint64_t first_missing = last + 1;
  for (uint64_t index = first; index <= last; ++index) {
    auto it = pages_.find(index);
    if (it == pages_.end()) {
      first_missing = std::min(first_missing, index);
      continue;
    }
    lru_.splice(lru_.begin(), lru_, it->second);
    copy(index, it->second->bytes.data(), it->second->bytes.size());
  }
  if (first_missing > last) return ok_status();

  // The run fetched: a block forward from the first missing page, twice the
  // last run for a scan, never more than a quarter of the cache.
  const uint64_t limit = std::max<uint64_t>(1, std::min(kMaxReadAheadBytes, options_.cache_bytes / 4) / kPageBytes);
  uint64_t run = options_.block_bytes / kPageBytes;
  if (first_missing == next_page_ && last_run_ > 0) run = std::max(run, 2 * last_run_);
  run = std::max<uint64_t>(1, std::min(run, limit));
  const uint64_t end_page = std::min(std::max(last, first_missing + run - 1), page_count() - 1);
  std::vector<Span> spans;
  for (uint64_t index = first_missing; index <= end_page; ++index) {
    if (holds(index)) continue;
    if (!spans.empty() && index - spans.back().second - 1 <= kJoinHeldPages) {
      spans.back().second = index;
    } else {
      spans.emplace_back(index, index);
    }
  }
  KEL_TRY(fetch(spans, [&](uint64_t index, const unsigned char* bytes, size_t len) {
    if (index >= first && index <= last) copy(index, bytes, len);
    keep(index, bytes, len);
  }));
  next_page_ = end_page + 1;
  last_run_ = end_page + 1 - first_missing;
  return ok_status();
}

}  // namespace kel
