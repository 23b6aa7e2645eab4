// Pathname bins and the one walk over a bin chain.
//
// Layout: the hash table holds one word per slot, 0 or the address of the
// first bin of the slot's chain. A bin is `bin_size` words holding entries
// packed from word 0. An entry at offset m is 7 + w words (w = high half of
// word m + 2, the pathname length in words). The entries end at the first m
// whose word is 0 or where fewer than 7 words remain. A bin's last word
// never holds entry data written by this system: it is the link to the
// bin's overflow bin (0 when none).
//
// One reading of a slot or link word, everywhere: 0 ends the chain (an
// empty slot, a bin without overflow). Any other value must name a bin: a
// whole bin starting there lies in the bin area [first_bin_address,
// end_of_data) (BinBounds::holds_bin). A value that does not is damage, and
// following it fails (chain_word_error): with the read error when no bin
// of bin_size words can be read there (a negative address, one past the
// end of the file), otherwise with an invalid-data error that names the
// slot or the bin whose link it is. Nothing ever reads words outside the
// bin area as entries (they could only match by accident and lead to
// another record's data), no lookup turns the damage into "not found", and
// no store replaces the word and loses what it named.
//
// Every value here comes from the file and may be garbage: offsets are
// 64-bit, a negative word length ends the walk, and no loop can run longer
// than the bin has words or the chain has 10000 bins.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "format/hash.h"
#include "format/header.h"
#include "format/words.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// Bin entry status values.
namespace status {
constexpr int64_t kRecord = 1;
constexpr int64_t kAlias = 2;
constexpr int64_t kDeleted = 11;
constexpr int64_t kRemovedAlias = 13;
}  // namespace status

constexpr int kBinEntryFixedWords = 7;
constexpr int kMaxBinChain = 10000;
// The largest bin block written or read (128 MiB): far above the 6401
// words of the usual layout, small enough that a damaged header can neither
// make a store write gigabytes of zeros nor make a walk allocate them (the
// file may really be that long: a store at a damaged end of data makes a
// sparse file).
constexpr int64_t kMaxBlockWords = int64_t{1} << 24;

// One bin entry read into memory.
struct BinEntry {
  std::string pathname;  // requested text (lookups) or stored text (block walk)
  int64_t pathname_hash = 0;
  int64_t status = 0;
  int64_t info_address = 0;
  int64_t store_time = 0;
  int32_t byte_length = 0;
  int32_t word_length = 0;
  int32_t record_type = 0;
  int32_t record_type_high = 0;
  int32_t first_day = 0;  // low half of word 6
  int32_t last_day = 0;   // high half of word 6
  // Where the entry lies: address of its bin and its word offset there.
  int64_t bin_address = 0;
  int64_t offset_in_bin = 0;
};

// Header values that bound where bins may lie.
struct BinBounds {
  int64_t bin_size = 0;   // header word 23, low 32 bits, signed
  int64_t first_bin = 0;  // header word 24
  int64_t end_of_data = 0;
  int64_t hash_table = 0;  // header word 19, to name a slot in errors

  static BinBounds of(const FileHeader& h) {
    return {h.low32(hw::kBinSize), h[hw::kFirstBinAddress], h[hw::kEndOfData], h[hw::kHashTableAddress]};
  }
  // True when a whole bin starting at `address` lies in the bin area.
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

// Calls `visit(m, w)` for each entry of `bin` in order; `visit` returns true
// to stop the walk early (the scan then reports where it stopped).
template <typename Visit>
BinScan scan_bin(std::span<const int64_t> bin, Visit&& visit) {
  const int64_t size = static_cast<int64_t>(bin.size());
  BinScan scan;
  int64_t m = 0;
  while (m + kBinEntryFixedWords <= size) {
    if (bin[static_cast<size_t>(m)] == 0) break;
    const int64_t w = high32(bin[static_cast<size_t>(m) + 2]);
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

inline BinScan scan_bin(std::span<const int64_t> bin) {
  return scan_bin(bin, [](int64_t, int64_t) { return false; });
}

// The overflow link of a bin whose entries have been scanned: its last word
// when that word is not entry data; otherwise 0. A non-zero link may still
// name no bin (damage): walk_chain fails when it follows one.
inline int64_t overflow_link(std::span<const int64_t> bin, const BinScan& scan) {
  if (bin.empty() || scan.last_word_used) return 0;
  return bin.back();
}

// The pathname of the entry at `m` in `region`: its pathname words, cut to
// the byte length of word m + 2, as a stored text (decode_stored_text).
// With `whole_only`, an entry whose pathname words do not all lie in
// `region` gets the empty text; otherwise the words inside `region` are used.
std::string entry_pathname(std::span<const int64_t> region, int64_t m, int64_t w, bool whole_only);

// pathnames_match(entry_pathname(region, m, w, false), pathname), without
// building the entry's text when its bytes are ASCII (they then are the
// text as stored, with no decoding to do).
bool entry_matches(std::span<const int64_t> region, int64_t m, int64_t w, std::string_view pathname);

// The fixed fields of the entry at `m` in `region` (pathname left empty).
BinEntry entry_fields(std::span<const int64_t> region, int64_t m);

// The offset of the first entry of `bin` for `pathname` (its hash `hash`
// and, by the lookup rule, its text) whose status satisfies `wanted`; -1
// when there is none.
template <typename Wanted>
int64_t find_in_bin(std::span<const int64_t> bin, int64_t hash, std::string_view pathname, Wanted&& wanted);

// The word address of the pathname's hash-table slot (hash_table_address +
// hash_code); the unexpected-end error when the sum overflows.
Result<int64_t> slot_address_of(const FileHeader& h, std::string_view pathname);

// "Bin chain exceeded maximum iterations (possible circular reference)".
CoreError chain_error();

// Where a chain word lies: a hash-table slot (its word address), or the
// last word of the bin at `bin`.
struct ChainWord {
  int64_t slot_address = 0;  // the slot's word address, when `bin` is 0
  int64_t bin = 0;           // the bin whose overflow link it is, or 0
};

// The text naming a chain word in messages and findings: "slot 3708" (the
// slot number, its word address less hash_table_address) or "link of bin
// 9572".
std::string chain_word_name(const BinBounds& bounds, const ChainWord& where);

// The failure of following the non-zero chain word `value` at `where`,
// which names no bin (!bounds.holds_bin(value)): the error of reading
// bin_size words at `value` when that read fails, otherwise the
// invalid-data error "Bin chain damaged: <chain_word_name> names word
// <value>, outside the bin area".
CoreError chain_word_error(OsFile& os, const BinBounds& bounds, const ChainWord& where, int64_t value);

// One bin of a chain, as the walk hands it to its visitor.
struct ChainBin {
  int64_t address = 0;
  std::span<const int64_t> words;
  BinScan scan;
  int64_t link = 0;  // overflow_link of the bin: 0, or the next bin to follow
};

// Bins already in memory (the bin blocks a walk over all blocks has read),
// by address; a walk takes a bin from here instead of reading it.
struct BinImage {
  std::unordered_map<int64_t, const int64_t*> bins;
  std::span<const int64_t> find(int64_t address, int64_t bin_size) const {
    auto it = bins.find(address);
    if (it == bins.end()) return {};
    return {it->second, static_cast<size_t>(bin_size)};
  }
};

// Whether `value`, a slot or link word, names a bin. A word that another
// handle wrote after `bounds` were taken may name a bin in space that the
// file's header has claimed since (writers write the header before the
// words that lead into what it claims): the header is read again before
// such a word is judged, and `bounds` take its end of data when the layout
// is the same. A reader working from an older header thus never takes a
// newer chain for damage.
inline bool names_bin_now(OsFile& os, BinBounds& bounds, int64_t value) {
  if (bounds.holds_bin(value)) return true;
  const Result<FileHeader> now = read_header(os);
  if (!now.ok()) return false;
  const BinBounds fresh = BinBounds::of(*now);
  if (fresh.bin_size != bounds.bin_size || fresh.first_bin != bounds.first_bin || !fresh.holds_bin(value)) {
    return false;
  }
  bounds.end_of_data = fresh.end_of_data;
  return true;
}

// The walk over a bin chain, used by every lookup, the batched lookups, the
// status changes and the placing of new entries: starting at the value
// `first` of the slot at word `slot_address`, reads each bin in one read
// and calls `visit(const ChainBin&)`, which returns true to stop; otherwise
// follows the overflow link. A `first` of 0 visits nothing. Bins found in
// `image` are not read again. Fails with a read error, with
// chain_word_error() when the slot or a link followed names no bin, or
// with chain_error() when the 10001st bin would be read.
template <typename Visit>
Status walk_chain(OsFile& os, const BinBounds& taken, int64_t slot_address, int64_t first, Visit&& visit,
                  const BinImage* image = nullptr) {
  BinBounds bounds = taken;
  if (first != 0 && !names_bin_now(os, bounds, first)) return chain_word_error(os, bounds, {slot_address, 0}, first);
  int64_t address = first;
  Words read;
  for (int bins_read = 0; address != 0; ++bins_read) {
    if (bins_read == kMaxBinChain) return chain_error();
    std::span<const int64_t> bin = image != nullptr ? image->find(address, bounds.bin_size) : std::span<const int64_t>();
    if (bin.empty()) {
      KEL_TRY(read_words_into(os, address, static_cast<uint64_t>(bounds.bin_size), read));
      bin = read;
    }
    ChainBin view{address, bin, scan_bin(bin), 0};
    view.link = overflow_link(bin, view.scan);
    if (visit(static_cast<const ChainBin&>(view))) return ok_status();
    if (view.link != 0 && !names_bin_now(os, bounds, view.link)) {
      return chain_word_error(os, bounds, {0, address}, view.link);
    }
    address = view.link;
  }
  return ok_status();
}

template <typename Wanted>
int64_t find_in_bin(std::span<const int64_t> bin, int64_t hash, std::string_view pathname, Wanted&& wanted) {
  int64_t found = -1;
  scan_bin(bin, [&](int64_t m, int64_t w) {
    if (bin[static_cast<size_t>(m)] != hash || !wanted(bin[static_cast<size_t>(m) + 1])) return false;
    if (!entry_matches(bin, m, w, pathname)) return false;
    found = m;
    return true;
  });
  return found;
}

}  // namespace kel
