#include "os/range_cache.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kel {

namespace {
// Gaps of up to this many blocks between missing blocks are fetched with
// them: one range costs a round trip, a few blocks more cost little.
constexpr uint64_t kJoinGapBlocks = 2;
// The longest run a scan fetches ahead, in bytes.
constexpr uint64_t kMaxReadAheadBytes = uint64_t{4} << 20;

uint64_t power_of_two_at_least(uint64_t n) {
  uint64_t p = 4096;
  while (p < n && p < (uint64_t{1} << 30)) p <<= 1;
  return p;
}
}  // namespace

RangeCache::RangeCache(std::shared_ptr<RangeSource> source, SourceOptions options)
    : source_(std::move(source)), options_(options) {
  options_.block_bytes = power_of_two_at_least(options_.block_bytes);
  size_ = source_->size();
}

uint64_t RangeCache::block_end(uint64_t index) const {
  const uint64_t end = (index + 1) * options_.block_bytes;
  return end < size_ ? end : size_;
}

Status RangeCache::fetch_blocks(const std::vector<uint64_t>& wanted, std::unordered_map<uint64_t, Block>& got) {
  if (wanted.empty()) return ok_status();
  const uint64_t bs = options_.block_bytes;
  // Runs of blocks [first, last], joined across small gaps.
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (uint64_t index : wanted) {
    if (!runs.empty() && index <= runs.back().second + 1 + kJoinGapBlocks) {
      runs.back().second = index;
    } else {
      runs.emplace_back(index, index);
    }
  }
  std::vector<ByteRange> ranges;
  std::vector<std::vector<unsigned char>> buffers;
  ranges.reserve(runs.size());
  buffers.reserve(runs.size());
  for (const auto& [first, last] : runs) {
    const uint64_t start = first * bs;
    const uint64_t end = block_end(last);
    ranges.push_back({start, end - start});
    buffers.emplace_back(static_cast<size_t>(end - start));
  }
  std::vector<unsigned char*> out;
  out.reserve(buffers.size());
  for (auto& b : buffers) out.push_back(b.data());
  ++fetch_calls_;
  KEL_TRY(source_->read_ranges(ranges, out));
  for (size_t r = 0; r < runs.size(); ++r) {
    for (uint64_t index = runs[r].first; index <= runs[r].second; ++index) {
      if (blocks_.count(index) != 0 || got.count(index) != 0) continue;
      const uint64_t from = index * bs - ranges[r].offset;
      const uint64_t to = block_end(index) - ranges[r].offset;
      Block block;
      block.bytes.assign(buffers[r].begin() + static_cast<std::ptrdiff_t>(from),
                         buffers[r].begin() + static_cast<std::ptrdiff_t>(to));
      got.emplace(index, std::move(block));
    }
  }
  return ok_status();
}

void RangeCache::keep(std::unordered_map<uint64_t, Block>& got) {
  for (auto& [index, block] : got) {
    const uint64_t bytes = block.bytes.size();
    if (bytes > options_.cache_bytes) continue;
    while (held_ + bytes > options_.cache_bytes && !blocks_.empty()) {
      auto oldest = blocks_.begin();
      for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      }
      held_ -= oldest->second.bytes.size();
      blocks_.erase(oldest);
    }
    block.last_use = ++clock_;
    held_ += bytes;
    blocks_.emplace(index, std::move(block));
  }
  got.clear();
}

Status RangeCache::prefetch(std::span<const ByteRange> ranges) {
  const uint64_t bs = options_.block_bytes;
  std::vector<uint64_t> wanted;
  uint64_t bytes = 0;
  for (const ByteRange& r : ranges) {
    if (r.size == 0 || r.offset >= size_) continue;
    const uint64_t end = std::min(size_, r.offset + std::min(r.size, size_ - r.offset));
    for (uint64_t index = r.offset / bs; index * bs < end; ++index) {
      if (blocks_.count(index) == 0) wanted.push_back(index);
    }
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  bytes = wanted.size() * bs;
  // What the cache cannot keep is not worth fetching ahead.
  if (wanted.empty() || bytes > options_.cache_bytes) return ok_status();
  std::unordered_map<uint64_t, Block> got;
  KEL_TRY(fetch_blocks(wanted, got));
  next_block_ = wanted.back() + 1;
  last_run_ = wanted.back() + 1 - wanted.front();
  keep(got);
  return ok_status();
}

Result<size_t> RangeCache::read_up_to(uint64_t offset, void* buf, size_t n) {
  if (offset >= size_) return size_t{0};
  const uint64_t take = std::min<uint64_t>(n, size_ - offset);
  KEL_TRY(read(offset, buf, static_cast<size_t>(take)));
  return static_cast<size_t>(take);
}

Status RangeCache::read(uint64_t offset, void* buf, size_t n) {
  if (n == 0) return ok_status();
  if (offset > size_ || n > size_ - offset) return CoreError::unexpected_end();
  auto* dst = static_cast<unsigned char*>(buf);
  const uint64_t bs = options_.block_bytes;
  const uint64_t first = offset / bs;
  const uint64_t last = (offset + n - 1) / bs;
  if ((last - first + 1) * bs > options_.cache_bytes / 2) {
    // Too large to keep: one range straight into the caller's buffer.
    const ByteRange range{offset, n};
    unsigned char* out[] = {dst};
    ++fetch_calls_;
    return source_->read_ranges(std::span<const ByteRange>(&range, 1), out);
  }
  std::vector<uint64_t> wanted;
  for (uint64_t index = first; index <= last; ++index) {
    if (blocks_.count(index) == 0) wanted.push_back(index);
  }
  if (!wanted.empty()) {
    // A scan: fetch ahead, twice as far as the last run.
    if (wanted.front() == next_block_ && last_run_ > 0) {
      const uint64_t blocks_in_file = (size_ + bs - 1) / bs;
      const uint64_t limit = std::max<uint64_t>(1, std::min(kMaxReadAheadBytes, options_.cache_bytes / 4) / bs);
      const uint64_t run = std::min(limit, 2 * last_run_);
      for (uint64_t index = wanted.back() + 1; index < wanted.front() + run && index < blocks_in_file; ++index) {
        if (blocks_.count(index) == 0) wanted.push_back(index);
      }
    }
    next_block_ = wanted.back() + 1;
    last_run_ = wanted.back() + 1 - wanted.front();
  }
  std::unordered_map<uint64_t, Block> got;
  KEL_TRY(fetch_blocks(wanted, got));
  for (uint64_t index = first; index <= last; ++index) {
    auto it = blocks_.find(index);
    Block* block = nullptr;
    if (it != blocks_.end()) {
      block = &it->second;
      block->last_use = ++clock_;
    } else {
      block = &got.at(index);
    }
    const uint64_t block_start = index * bs;
    const uint64_t from = std::max(offset, block_start);
    const uint64_t to = std::min<uint64_t>(offset + n, block_start + block->bytes.size());
    if (to < from || to - block_start > block->bytes.size()) return CoreError::unexpected_end();
    std::memcpy(dst + (from - offset), block->bytes.data() + (from - block_start), static_cast<size_t>(to - from));
  }
  keep(got);
  return ok_status();
}

}  // namespace kel
