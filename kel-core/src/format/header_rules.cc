// Invariants: every sum here is formed with overflow checks, since each
// value comes from the file and may be anything; a rule is judged only
// when the values it combines have passed their own rules, so a single
// damaged word gives a single problem (and the integrity check a single
// finding for it).
#include "format/header_rules.h"

#include <algorithm>

#include "format/bin_chain.h"

namespace kel {

namespace {

// The smallest bin that holds an entry (7 fixed words and one pathname
// word) and keeps its last word free for the overflow link.
constexpr int64_t kMinBinSize = kBinEntryFixedWords + 2;

// "words A to B" for `count` >= 1 words from `first` >= 0 (the callers
// judged both already); B may lie beyond the largest word (an address from
// a damaged file), but never beyond an unsigned one.
std::string words_range(int64_t first, int64_t count) {
  const uint64_t last = static_cast<uint64_t>(first) + static_cast<uint64_t>(count) - 1;
  return "words " + std::to_string(first) + " to " + std::to_string(last);
}

// a + b into `out`; false when it overflows.
bool add(int64_t a, int64_t b, int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

std::vector<HeaderProblem> header_problems(const FileHeader& h, uint64_t file_bytes) {
  std::vector<HeaderProblem> out;
  const auto problem = [&](HeaderRule rule, std::string detail) { out.push_back({rule, std::move(detail)}); };

  if (!h.has_identifier()) problem(HeaderRule::kIdentifier, "identifier is not ZKEL");
  if ((h[hw::kVersion] & 0xff) != '7') {
    problem(HeaderRule::kVersion, "version word is " + std::to_string(h[hw::kVersion]) + ", not a version 7 text");
  }
  if (h[hw::kEndOfHeaderFlag] != kEndOfHeaderFlagValue) {
    problem(HeaderRule::kEndOfHeaderFlag, "end-of-header flag is " + std::to_string(h[hw::kEndOfHeaderFlag]) +
                                              " (expected " + std::to_string(kEndOfHeaderFlagValue) + ")");
  }

  const int64_t end = h[hw::kEndOfData];
  const bool end_ok = end >= kHeaderWords;
  if (!end_ok) problem(HeaderRule::kEndOfData, "end of data " + std::to_string(end) + " lies inside the header");

  // The hash table.
  const int64_t slots = h.low32(hw::kMaxHash);
  const int64_t table = h[hw::kHashTableAddress];
  int64_t table_end = 0;
  bool table_ok = true;
  if (slots < 1) {
    problem(HeaderRule::kMaxHash, "max_hash " + std::to_string(slots) + " gives no hash table");
    table_ok = false;
  }
  if (table < kHeaderWords) {
    problem(HeaderRule::kHashTableAddress, "hash table address " + std::to_string(table) + " lies inside the header");
    table_ok = false;
  }
  if (table_ok && end_ok && (!add(table, slots, table_end) || table_end > end)) {
    problem(HeaderRule::kHashTableExtent, "hash table (" + words_range(table, slots) + ") runs past end of data " +
                                              std::to_string(end));
    table_ok = false;
  }

  // The bin layout and the first bin block.
  const int64_t bin_size = h.low32(hw::kBinSize);
  const int64_t bins = h.low32(hw::kBinsPerBlock);
  bool layout_ok = true;
  if (bin_size < kMinBinSize) {
    problem(HeaderRule::kBinSize, "bin size " + std::to_string(bin_size) + " cannot hold an entry");
    layout_ok = false;
  }
  if (bins < 1) {
    problem(HeaderRule::kBinsPerBlock, "bins per block " + std::to_string(bins) + " leaves no bin");
    layout_ok = false;
  }
  // Both below 2^31: the product fits.
  const int64_t block_words = layout_ok ? bins * bin_size + 1 : 0;
  if (layout_ok && block_words > kMaxBlockWords) {
    problem(HeaderRule::kBlockSize, "bin block of " + std::to_string(block_words) + " words is too large");
    layout_ok = false;
  }
  const int64_t first = h[hw::kFirstBinAddress];
  int64_t first_end = 0;
  bool first_ok = layout_ok;
  if (first < kHeaderWords) {
    problem(HeaderRule::kFirstBinAddress, "first bin address " + std::to_string(first) + " lies inside the header");
    first_ok = false;
  }
  if (first_ok && end_ok && (!add(first, block_words, first_end) || first_end > end)) {
    problem(HeaderRule::kFirstBinExtent, "first bin block (" + words_range(first, block_words) +
                                             ") runs past end of data " + std::to_string(end));
    first_ok = false;
  }
  if (table_ok && first_ok && table < first_end && first < table_end) {
    problem(HeaderRule::kTableBinOverlap, "hash table (" + words_range(table, slots) + ") and first bin block (" +
                                              words_range(first, block_words) + ") overlap");
  }

  // The bins still to be taken: bins_remaining of them from next_empty_bin,
  // then their block's link word, all before end_of_data.
  if (first_ok && end_ok) {
    const int64_t next = h[hw::kNextEmptyBin];
    const int64_t remaining = std::max<int64_t>(h[hw::kBinsRemaining], 0);
    int64_t link = 0;
    if (next < first || remaining > bins || !add(next, remaining * bin_size, link) || link >= end) {
      problem(HeaderRule::kNextEmptyBin, "next empty bin " + std::to_string(next) + " with " +
                                             std::to_string(h[hw::kBinsRemaining]) +
                                             " bins remaining lies outside the bin area");
    }
  }

  if (end_ok && static_cast<uint64_t>(end) > file_bytes / 8) {
    problem(HeaderRule::kFileLength, "end of data " + std::to_string(end) + " lies beyond the end of the file (" +
                                         std::to_string(file_bytes / 8) + " words)");
  }
  return out;
}

Status check_header_for_write(const FileHeader& h, uint64_t file_bytes) {
  std::vector<HeaderProblem> problems = header_problems(h, file_bytes);
  if (problems.empty()) return ok_status();
  // A next empty bin below 1 keeps the store's own long-standing message.
  if (problems.front().rule == HeaderRule::kNextEmptyBin && h[hw::kNextEmptyBin] < 1) {
    return CoreError::invalid_data("Invalid next_empty bin address");
  }
  return CoreError::invalid_data("KEL header damaged: " + problems.front().detail);
}

}  // namespace kel
