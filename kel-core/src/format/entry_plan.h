// Placing a bin entry: the one place that decides where the entry of a
// stored record (status 1) or of an added alias (status 2) goes.
//
// Rules:
//  * An existing entry whose hash and pathname match (the lookup rule:
//    equal after full upper-casing) is rewritten in place, whatever its
//    status: new status, info address, record type, store time, and the
//    new pathname text when it takes as many words as the old one. Lookups
//    return the first match, so they see the new entry; the catalog lists
//    the pathname once, at its first position.
//  * Otherwise the entry is appended after the last entry of the last bin
//    of the slot's chain, never into a bin's last word (the overflow link).
//  * When that bin has no room, or the slot is empty, the entry goes into a
//    fresh bin (next_empty_bin), adding a bin block first when the current
//    one is used up, and the fresh bin is linked from the slot (empty slot)
//    or from the full bin's last word.
//
// Crash safety comes from the order of writes, which commit_entry
// (ops/record_store.h) drives:
//   1. the caller's own data (a record's words), if any;
//   2. write_new_block: the new bin block and the link that chains it;
//   3. the 100 header words from `next_header`, which claim all the new
//      space;
//   4. write_entry: the entry (visible at once when its bin is reachable);
//   5. write_bin_link: the slot or overflow link that makes a fresh bin
//      reachable.
// A process killed between any two steps leaves no pathname that leads to
// wrong data and loses nothing stored before; at worst space is wasted.
#pragma once

#include <cstdint>
#include <string_view>

#include "format/bin_chain.h"
#include "format/header.h"
#include "format/words.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

struct NewEntry {
  std::string_view pathname;  // stored as given; already validated
  int64_t status = 0;         // 1 record, 2 alias
  int64_t info_address = 0;
  int32_t record_type = 0;
  int64_t store_time = 0;
  int64_t hash = 0;  // the pathname's pathname_hash when known (never 0); 0: computed here
  int32_t code = -1;  // its hash_code for the header's max_hash when known; -1: computed here
};

struct EntryPlan {
  enum class Kind { kUpdate, kAppend, kFreshBin };
  Kind kind = Kind::kAppend;
  int64_t entry_address = 0;  // where `entry` is written
  Words entry;                // the entry's words
  bool new_block = false;     // write_new_block has work to do
  int64_t block_address = 0;  // the new block's first word
  int64_t block_words = 0;    // bins_per_block * bin_size + 1
  int64_t block_link = 0;     // the used-up block's link word
  int64_t link_address = 0;   // kFreshBin: the slot or the full bin's last word
  // The bin the walk stopped at: the one holding the entry (kUpdate,
  // kAppend) or the full bin linked from (kFreshBin from a chain); 0 when
  // the slot named no bin. With a PlanOverlay, also its words as walked.
  int64_t walked_bin = 0;
  Words walked_words;
};

// Words that a batch of stores has planned but not yet written, so that
// each plan sees the file as the stores before it would have left it:
// the hash table as planned (read once) and the bins planned into. Slots
// and bins found here are not read from the file.
struct PlanOverlay {
  int64_t table_address = 0;
  std::span<const int64_t> table;
  // Which words of `table` are known (1); others are read from the file.
  // Empty: all of them.
  std::span<const uint8_t> known;
  const BinImage* bins = nullptr;
  // Words from here on are not yet written; a chain reaching a bin there
  // that `bins` lacks cannot be planned (plan_entry fails).
  int64_t unwritten_from = INT64_MAX;
  // When not 0: a bin of the pathname's chain at which the walk may start,
  // because no bin before it holds an entry of the pathname (the caller's
  // index says so). The plan is the one a walk from the slot makes.
  int64_t start_bin = 0;
};

// Reads the pathname's slot and the bins of its chain (walk_chain) and decides where the
// entry goes; writes nothing. `next_header` is the header the caller will
// write in step 3: its end_of_data must already be where a new bin block
// would start (just past the caller's data); the bin counters, and
// end_of_data when a block is added, are updated in it. Fails with "Pathname
// too long for bin (...)", "Invalid next_empty bin address", the chain
// error, a slot or link that names no bin (chain_word_error: such a word is
// never replaced), or a read error.
Result<EntryPlan> plan_entry(OsFile& os, const FileHeader& header, FileHeader& next_header, const NewEntry& entry,
                             const PlanOverlay* overlay = nullptr);
// The same into `plan`, whose word buffers are reused (every field is
// set); on failure `plan` may hold anything.
Status plan_entry_into(EntryPlan& plan, OsFile& os, const FileHeader& header, FileHeader& next_header,
                       const NewEntry& entry, const PlanOverlay* overlay = nullptr);

// Step 2: the new bin block's zero words and the link to it, when planned.
Status write_new_block(OsFile& os, const EntryPlan& plan);
// Step 4: the entry's words.
Status write_entry(OsFile& os, const EntryPlan& plan);
// Step 5: the slot or overflow link of a fresh bin (nothing otherwise).
Status write_bin_link(OsFile& os, const EntryPlan& plan);

}  // namespace kel
