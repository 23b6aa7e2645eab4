// An index of every reachable bin entry of a file, by pathname hash, kept
// per handle for files whose slot chains are long (ops/lookups.h decides
// when it is built and when it may be trusted; ops/store.cc keeps it up to
// date through the handle's own stores).
//
// For each pathname hash the index holds where the entry of that hash lies
// (its bin's address and its offset in the bin), and for each hash-table
// slot the last bin of its chain (its tail). A hash met on more than one
// reachable entry is held as ambiguous: a lookup of it walks the chain as
// before. Since a pathname's entry is rewritten in place and new entries
// are only appended at the end of a chain, an entry the index names stays
// the first match of its pathname for as long as the file is not replaced;
// only the words in it change. The index therefore never hands out an
// entry's words: the caller reads them at the place it names (one small
// read) and compares hash and pathname, as a lookup in the bin would.
//
// Memory: table slots of 16 bytes (hash, place), a power of two of them
// and 1.5 to 3 per entry, so between 24 and 48 bytes per entry (10^6
// entries: 2^21 slots, 32 MiB), plus 8 bytes per hash-table slot for the
// tails (64 KiB for 8192 slots). Building it holds 24 bytes per entry
// more for a moment. An index is refused for more than kMaxIndexedEntries
// entries (2^22: at most 128 MiB of table); such a file keeps its chain
// walks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "format/bin_chain.h"
#include "format/header.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

constexpr size_t kMaxIndexedEntries = size_t{1} << 22;

// Where an entry lies: its bin's word address and its offset in the bin.
struct EntryPlace {
  int64_t bin = 0;
  int64_t offset = 0;
};

class PathIndex {
 public:
  enum class Probe { kAbsent, kAmbiguous, kFound };

  // The header whose file state the index describes exactly: every entry
  // reachable under it is indexed and every tail is the chain's last bin.
  const FileHeader& tag() const { return tag_; }
  void retag(const FileHeader& header) { tag_ = header; }

  // What the index holds for `hash`; with kFound, `place` is set.
  Probe probe(int64_t hash, EntryPlace& place) const;

  // Records an entry appended for `hash` at `place`: a hash already held
  // elsewhere becomes ambiguous. False when the cap is reached (the index
  // must then be dropped).
  bool add(int64_t hash, EntryPlace place);

  // The last bin of the chain of slot `code` (0: an empty slot); -1 when
  // `code` lies outside the table.
  int64_t tail(int64_t code) const;
  void set_tail(int64_t code, int64_t bin);

  size_t entries() const { return count_; }
  size_t bytes() const { return table_.size() * sizeof(Slot) + tails_.size() * sizeof(int64_t); }

  // Builds the index of the file as `header` describes it: one read of
  // the hash table, one read per bin block along the block chain. Only
  // entries in bins reachable from a slot are indexed. nullptr (no error)
  // when the file cannot be indexed: a layout the index cannot hold (a
  // bin over 2^16 words, a table over 2^20 slots, addresses beyond 2^47
  // words), more than kMaxIndexedEntries entries, or any chain that leads
  // outside the bins read, loops or runs past 10000 bins (a lookup then
  // gives the chain's own result, error included). A failed read is
  // returned.
  static Result<std::unique_ptr<PathIndex>> build(OsFile& os, const FileHeader& header);

 private:
  struct Slot {
    int64_t hash = 0;      // 0: free (no written entry has hash 0)
    uint64_t place = 0;    // bin << 16 | offset; kAmbiguous when ambiguous
  };
  static constexpr uint64_t kAmbiguousPlace = ~uint64_t{0};

  void grow();
  size_t find_slot(int64_t hash) const;

  FileHeader tag_;
  std::vector<Slot> table_;  // open addressing, linear probing; size a power of two
  std::vector<int64_t> tails_;
  size_t count_ = 0;
};

}  // namespace kel

namespace kel {

// What lies at a place the index named, read with one read of the entry's
// words (cut at the end of its bin, as a lookup in the bin cuts them).
struct IndexedEntry {
  bool hash_matches = false;      // word 0 there is `hash`
  std::optional<BinEntry> entry;  // set when hash and pathname match; its pathname is the requested text
};

Result<IndexedEntry> read_indexed_entry(OsFile& os, const FileHeader& header, EntryPlace place, int64_t hash,
                                        std::string_view pathname);

}  // namespace kel
