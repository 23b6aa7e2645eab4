// Lookups for readers through the handle's chain cache (NativeFile::chains).
//
// Readers take no lock, and writers change the bins while a reader looks.
// Every writer, under the write lock, writes its header before any bin
// word it changes (record, header, entry, link), and the header it writes
// differs from the one before; the words it writes before its header lie
// beyond the end of the data the old header claims, where no bin of the old
// header lies, or are a bin block's link word, which no bin holds. So:
//
//  * use: the header is read once per reading call (Lookups::begin). In a
//    file whose chains are short, it is read only at the call's first
//    lookup in a slot the handle has looked up before (ChainCache::seen);
//    other lookups read the file as before the cache existed, so a handle
//    that reads each record once pays nothing for the cache. When
//    it equals the cache's tag, every image in the cache is still the
//    committed state: a writer that holds the lock but has not written its
//    header yet has written no bin word. When it differs, the cache is
//    dropped and the handle takes the new header (catch_up: a file a
//    squeeze replaced shows as a changed header, its identifier cleared).
//  * fill: with that header H, the lock is asked about once per reading
//    call, at its first fill (OsFile::others_hold_lock). If a writer holds
//    it, the call's lookups read the file as an uncached lookup does and
//    keep nothing. If not, each fill reads the whole chain; when the call
//    is done (commit), the header is read again, and the images its fills
//    read are kept, tagged H, only when it still reads H. (A writer that
//    took the lock after the question and wrote its header before the
//    second read is caught by it; one whose header comes after the second
//    read wrote nothing we read.)
//
// So a lookup's result is always one an uncached lookup could have returned
// at some moment of the call, with one exception: status changes write the
// status word before the header, and an undelete writes no header at all,
// so a cached entry's status may lag behind the file's. Readers that hand
// out an entry's own fields therefore ask for fresh_fields; readers of the
// record (which find entries whatever their status) need not. Writers look
// under the lock with find_entry.
//
// A failed header read, a failed lock question or a full cache never fails
// a lookup: it then reads the file as before, with the same results and
// errors.
//
// The index (NativeFile::index, format/path_index.h), in files of long
// chains: once the handle has walked index_due_after(header) chains
// without it, a reading call whose header read equals the chain cache's
// tag, and that finds the lock free when it asks, builds it under that
// header H in one walk over the bin blocks, reads the header again and
// keeps the index, tagged H, only when it still reads H (the same
// reasoning as for images: a writer between its header and its entry
// holds the lock). A lookup that no image answers asks the index:
//  * a hash it holds: the entry there is read (one read) and compared as
//    a lookup in the bin compares it; entries never move and a new entry
//    of a pathname only ever follows the chain's others, so a match is
//    the pathname's first entry, with the file's words of this moment;
//  * a hash it does not hold (or another pathname's entry at its place):
//    not found, but only while the header read by the call is H (the
//    index is exact); after another handle's write the chain is walked;
//  * an ambiguous hash, or a place whose words no longer hold the hash
//    (the index is then dropped): the chain is walked.
// The handle's own stores keep the index exact (ops/store.cc): they take
// it under the lock only when it is tagged with the header read there,
// add their entries and tails, and tag it with the header they write.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "format/bins.h"
#include "format/chain_cache.h"
#include "format/record_info.h"
#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Whether the header's counts put about two bins or more in a slot's chain
// (entries of about 12 words): then a plain lookup reads several bins, and
// the chain cache pays from a slot's first lookup, and the index once
// enough chains have been walked. The counts only steer this choice;
// garbage in them costs time, never a result.
bool long_chains(const FileHeader& header);

// Chains a handle walks without the index before it builds one: at least
// this many, and as many as the slots in use. A walk reads about
// bins_used / hashes_used bins, so the walks before a build read about as
// many bins as the build reads (which also adds every entry to the index,
// and so costs more than those walks): a handle that keeps looking pays
// about twice what the walks it saves would have cost, and one that looks
// up fewer pathnames than the file has slots in use never builds (in a file
// of 10^6 records and 8192 slots, a build costs more than 5,000 walks).
constexpr uint64_t kMinWalksBeforeIndex = 8;
uint64_t index_due_after(const FileHeader& header);

class Lookups {
 public:
  // Reads the header and brings the handle and its cache up to it.
  static Lookups begin(NativeFile& file);
  // For a caller whose catch_up has just succeeded, so that the handle's
  // header is the one on disk at that moment: the same, without reading
  // the header again.
  static Lookups caught_up(NativeFile& file);

  // find_entry / find_record of format/bins.h, with the handle's header,
  // through the cache when it may be used. find_record and find_entry
  // without `fresh_fields` take the entry whole from the cache; with it,
  // the entry's seven fixed words (status, info address, type, day range)
  // are read again from where the cache says the entry lies, so that they
  // are the file's at this moment (one read of 56 bytes).
  Result<std::optional<BinEntry>> find_entry(std::string_view pathname, bool fresh_fields = false);

  // For a call about to look up all of `pathnames` (the blocks of a
  // window): reads the first bin of every chain it will fill in as few
  // reads as the bins' places allow (bins that lie close together, as the
  // blocks of one series usually do, come in one read), for this call's
  // fills only. Changes no result; does nothing when fills are not allowed.
  void prefetch_first_bins(std::span<const std::string> pathnames);

  // For a call about to look up all of `pathnames` (a window's blocks):
  // when the handle has looked up none of their slots before, the call is
  // taken for a one-shot reader's, which would never use an image again:
  // its lookups walk their chains (with the hash table and the first bins
  // read ahead) and keep nothing, and ask nothing about the lock. Their
  // slots count as met, so that a second such call keeps its images as
  // before. Files of long chains keep their images in any case.
  void one_shot_unless_met(std::span<const std::string> pathnames);
  Result<std::optional<RecordInfo>> find_record(std::string_view pathname);

  // Reads the header again and keeps the images this call's fills read
  // when it still equals the tag; without a read when there are none.
  // Called by the destructor for whatever is left.
  void commit();

  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;
  ~Lookups() { commit(); }

 private:
  Lookups(NativeFile& file, bool cached, bool deferred = false, bool eager = false)
      : file_(file), cached_(cached), deferred_(deferred), eager_(eager) {}

  // begin's header read and its consequences, done at the first lookup
  // that wants the cache (a slot met before).
  void read_header_now();

  // The word of the slot at `slot_address`, from the image of the hash
  // table (the cache's, or one this call reads once for its fills), else
  // read on its own.
  Result<int64_t> slot_word(int64_t slot_address);
  // Whether this call may fill the cache (asks about the lock once).
  bool fills_allowed();
  // Whether no other handle held the lock when this call asked (once).
  bool lock_free();

  // The index (format/path_index.h): built, under the chain images'
  // protocol, once this handle has walked enough chains without it
  // (index_due_after); true when it was built now.
  Result<bool> build_index_when_due();
  struct IndexAnswer {
    bool answered = false;  // false: the chain is walked as without the index
    std::optional<BinEntry> entry;
  };
  Result<IndexAnswer> from_index(int64_t hash, std::string_view pathname);

  // The entry of `pathname` in `image`, with fresh fields when asked.
  Result<std::optional<BinEntry>> answer(const ChainImage& image, int64_t hash, std::string_view pathname,
                                         bool fresh_fields);

  enum class Fills { kUnasked, kAllowed, kRefused };

  NativeFile& file_;
  bool cached_;  // the header was read in this call and equals the cache's tag
  bool deferred_;  // begin: the header is not read yet
  bool eager_;     // long chains: the cache is wanted from a slot's first lookup
  bool one_shot_ = false;  // walks with read-ahead that keep no image
  Fills fills_ = Fills::kUnasked;
  // Images read by this call's fills, by slot address, until commit.
  std::vector<std::pair<int64_t, ChainImage>> pending_;
  size_t pending_words_ = 0;
  std::optional<Words> pending_slots_;  // the hash table, read by this call
  // First bins read ahead by prefetch_first_bins, for this call's fills.
  std::vector<Words> prefetched_;
  BinImage prefetched_bins_;
  bool slots_tried_ = false;
};

// Lookups for readers, which take no lock: find_entry / find_record
// through the handle's chain cache (Lookups), and when they find nothing,
// catch_up (another handle may have added bins beyond the header this
// handle holds, or squeezed the file) and once more when that changed
// anything.
Result<std::optional<BinEntry>> lookup_entry(NativeFile& file, std::string_view pathname);
Result<std::optional<RecordInfo>> lookup_record(NativeFile& file, std::string_view pathname);

// The whole reader: the pathname's record (lookup_record), decoded with
// `decode(os, info)` (a Result<T>); nullopt when the pathname leads to no
// record.
template <typename Decode>
auto read_record(NativeFile& file, std::string_view pathname, Decode&& decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, OsFile&, const RecordInfo&>::Value>> {
  using T = typename std::invoke_result_t<Decode, OsFile&, const RecordInfo&>::Value;
  KEL_ASSIGN(std::optional<RecordInfo> info, lookup_record(file, pathname));
  if (!info) return std::optional<T>();
  KEL_ASSIGN(T value, decode(file.os, *info));
  return std::optional<T>(std::move(value));
}

}  // namespace kel
