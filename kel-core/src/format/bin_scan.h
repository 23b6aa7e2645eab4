// Walking the entries of one bin, shared by lookups (bin.cc), the walk over
// all bin blocks and the placing of new entries (bin_insert.cc).
//
// A bin is `bin_size` words holding entries packed from word 0. An entry at
// offset m is 7 + w words (w = high half of word m + 2, the pathname length
// in words). The entries end at the first m whose word is 0 or where fewer
// than 7 words remain. A bin's last word never holds entry data written by
// this system: it is the link to the bin's overflow bin (0 when none).
//
// Every value here comes from the file and may be garbage: offsets are
// 64-bit, a negative word length ends the walk, and no loop can run longer
// than the bin has words.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bin.h"
#include "header.h"

namespace kel {

// Header values that bound where bins may lie.
struct BinBounds {
  int64_t bin_size = 0;   // header word 23, low 32 bits, signed
  int64_t first_bin = 0;  // header word 24
  int64_t end_of_data = 0;

  static BinBounds of(const FileHeader& h) {
    return {h.low32(hw::kBinSize), h[hw::kFirstBinAddress], h[hw::kEndOfData]};
  }
  // True when a whole bin starting at `address` lies in the bin area
  // [first_bin, end_of_data). A link or slot that fails this is no link.
  bool holds_bin(int64_t address) const {
    if (bin_size < 1 || address < first_bin || address < 1) return false;
    int64_t end;
    if (__builtin_add_overflow(address, bin_size, &end)) return false;
    return end <= end_of_data;
  }
};

struct BinScan {
  int64_t end = 0;              // where the entries end (the free space starts)
  bool full = false;            // no entry can be appended (damaged or exhausted)
  bool last_word_used = false;  // an entry reaches into the bin's last word
};

inline int32_t low_half(int64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w)); }
inline int32_t high_half(int64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(w) >> 32)); }

// Calls `visit(m, w)` for each entry of `bin` in order; `visit` returns true
// to stop the walk early (the scan then reports where it stopped).
template <typename Visit>
BinScan scan_bin(std::span<const int64_t> bin, Visit&& visit) {
  const int64_t size = static_cast<int64_t>(bin.size());
  BinScan scan;
  int64_t m = 0;
  while (m + kBinEntryFixedWords <= size) {
    if (bin[static_cast<size_t>(m)] == 0) break;
    const int64_t w = high_half(bin[static_cast<size_t>(m) + 2]);
    if (w < 0) {  // damaged length: nothing after it can be trusted
      scan.full = true;
      scan.end = size;
      scan.last_word_used = true;
      return scan;
    }
    if (visit(m, w)) {
      scan.end = m;
      return scan;
    }
    const int64_t next = m + kBinEntryFixedWords + w;
    if (next >= size) scan.last_word_used = true;
    m = next;
  }
  scan.end = m < size ? m : size;
  scan.full = m >= size;
  return scan;
}

// The overflow link of a bin whose entries have been scanned: its last word
// when that word is not entry data and names a bin inside the bin area;
// otherwise 0.
inline int64_t overflow_link(std::span<const int64_t> bin, const BinScan& scan, const BinBounds& bounds) {
  if (bin.empty() || scan.last_word_used) return 0;
  const int64_t link = bin.back();
  return bounds.holds_bin(link) ? link : 0;
}

// The pathname of the entry at `m` in `region`: its pathname words, cut to
// the byte length of word m + 2, decoded as UTF-8 (U+FFFD for invalid
// sequences) with trailing U+0000 removed. With `whole_only`, an entry whose
// pathname words do not all lie in `region` gets the empty text; otherwise
// the words inside `region` are used.
std::string entry_pathname(std::span<const int64_t> region, int64_t m, int64_t w, bool whole_only);

// The fixed fields of the entry at `m` in `region` (pathname left empty).
BinEntry entry_fields(std::span<const int64_t> region, int64_t m);

// The word address of the pathname's hash-table slot (hash_table_address +
// hash_code); the unexpected-end error when the sum overflows.
Result<int64_t> slot_address_of(const FileHeader& h, std::string_view pathname);

// Searches the bin chain that starts at `first_bin` (a slot's value) for the
// first entry of `pathname` (its hash and, by the lookup rule, its text)
// whose status satisfies `wanted`, following overflow links. The entry's
// fields and place are returned; its pathname is the requested text.
Result<std::optional<BinEntry>> find_in_chain(NativeFile& file, int64_t first_bin, std::string_view pathname,
                                              const std::function<bool(int64_t)>& wanted);

// "Bin chain exceeded maximum iterations (possible circular reference)".
CoreError chain_error();

}  // namespace kel
