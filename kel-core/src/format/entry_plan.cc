// Placing bin entries (see entry_plan.h for the rules and the write order).
//
// Invariants kept for the writes that follow a plan:
//  * every bin written into lies wholly in [first_bin_address, end_of_data)
//    of the header before the caller's data was added, or in the new block;
//  * no entry is written into a bin's last word;
//  * the slot written lies after the header and before end_of_data.
// Header values are garbage-tolerant: arithmetic on them is checked or done
// in unsigned 64-bit words, and a block size is bounded before any write.
#include "format/entry_plan.h"

#include <string>

#include "format/bin_chain.h"
#include "format/hash.h"

namespace kel {

namespace {

CoreError bad_next_empty_bin() { return CoreError::invalid_data("Invalid next_empty bin address"); }

void entry_words_into(Words& e, const NewEntry& ne, int64_t hash, int64_t w) {
  e.clear();
  e.reserve(static_cast<size_t>(kBinEntryFixedWords + w));
  e.push_back(hash);
  e.push_back(ne.status);
  e.push_back(static_cast<int64_t>((static_cast<uint64_t>(w) << 32) | static_cast<uint64_t>(ne.pathname.size())));
  e.push_back(ne.info_address);
  e.push_back(static_cast<int64_t>(static_cast<uint32_t>(ne.record_type)));
  e.push_back(ne.store_time);
  e.push_back(0);  // series date range: 0 in every entry this system writes
  append_packed_bytes(e, ne.pathname);
}

// Takes a fresh bin for `plan`, adding a bin block when the current one is
// used up, and moves the bin counters in `next`.
Status take_fresh_bin(const FileHeader& cur, FileHeader& next, EntryPlan& plan) {
  const int64_t bin_size = cur.low32(hw::kBinSize);
  int64_t m = next[hw::kNextEmptyBin];
  bool in_new_block = false;
  if (next[hw::kBinsRemaining] <= 0) {
    const int64_t bins = cur.low32(hw::kBinsPerBlock);
    if (bins < 1 || bins * bin_size + 1 > kMaxBlockWords) {
      return CoreError::invalid_data("Invalid bin block size in header");
    }
    // With the block used up, next_empty_bin is the address just past its
    // last bin: the block's link word.
    const int64_t link_word = m;
    if (link_word < 1 || link_word < cur[hw::kFirstBinAddress] || link_word >= cur[hw::kEndOfData]) {
      return bad_next_empty_bin();
    }
    plan.new_block = true;
    plan.block_address = next[hw::kEndOfData];
    plan.block_words = bins * bin_size + 1;
    plan.block_link = link_word;
    int64_t new_end;
    if (__builtin_add_overflow(plan.block_address, plan.block_words, &new_end)) return bad_next_empty_bin();
    next[hw::kNextEmptyBin] = plan.block_address;
    next[hw::kBinsRemaining] = bins;
    next[hw::kEndOfData] = new_end;
    next.add(hw::kBinBlocksAdded, 1);
    m = plan.block_address;
    in_new_block = true;
  }
  if (m < 1) return bad_next_empty_bin();
  // A fresh bin outside the new block must lie in the bins of the file as
  // it was, never in the caller's new data.
  if (!in_new_block && !BinBounds::of(cur).holds_bin(m)) return bad_next_empty_bin();
  plan.kind = EntryPlan::Kind::kFreshBin;
  plan.entry_address = m;
  next[hw::kNextEmptyBin] = m + bin_size;  // m + bin_size <= end_of_data: no overflow
  next.add(hw::kBinsUsed, 1);
  next.add(hw::kBinsRemaining, -1);
  return ok_status();
}

}  // namespace

Result<EntryPlan> plan_entry(OsFile& os, const FileHeader& cur, FileHeader& next, const NewEntry& ne,
                             const PlanOverlay* overlay) {
  EntryPlan plan;
  KEL_TRY(plan_entry_into(plan, os, cur, next, ne, overlay));
  return plan;
}

Status plan_entry_into(EntryPlan& plan, OsFile& os, const FileHeader& cur, FileHeader& next, const NewEntry& ne,
                       const PlanOverlay* overlay) {
  const int64_t bin_size = cur.low32(hw::kBinSize);
  const int64_t w = static_cast<int64_t>((ne.pathname.size() + 7) / 8);
  const int64_t e = kBinEntryFixedWords + w;
  // An entry must leave the bin's last word free for the overflow link.
  if (e > bin_size - 1) {
    const int64_t room = e > bin_size ? bin_size : bin_size - 1;
    return CoreError::invalid_data("Pathname too long for bin (" + std::to_string(e) + " > " +
                                   std::to_string(room) + " words)");
  }

  const int64_t hash = ne.hash != 0 ? ne.hash : pathname_hash(ne.pathname);
  const int32_t code = ne.code >= 0 ? ne.code : hash_code(ne.pathname, cur.low32(hw::kMaxHash));
  int64_t slot_address;
  if (__builtin_add_overflow(cur[hw::kHashTableAddress], int64_t{code}, &slot_address) ||
      slot_address < kHeaderWords || slot_address >= cur[hw::kEndOfData]) {
    return CoreError::invalid_data("Invalid hash table address");
  }
  int64_t slot = 0;
  const int64_t in_table = overlay != nullptr ? slot_address - overlay->table_address : -1;
  if (in_table >= 0 && in_table < static_cast<int64_t>(overlay->table.size()) &&
      (overlay->known.empty() || overlay->known[static_cast<size_t>(in_table)] != 0)) {
    slot = overlay->table[static_cast<size_t>(in_table)];
  } else {
    KEL_ASSIGN(slot, read_word(os, slot_address));
  }

  // Every field starts as in a new plan; the word buffers keep their
  // capacity.
  plan.kind = EntryPlan::Kind::kAppend;
  plan.entry_address = 0;
  plan.new_block = false;
  plan.block_address = 0;
  plan.block_words = 0;
  plan.block_link = 0;
  plan.link_address = 0;
  plan.walked_bin = 0;
  plan.walked_words.clear();
  entry_words_into(plan.entry, ne, hash, w);
  const BinBounds bounds = BinBounds::of(cur);
  if (slot == 0) {
    KEL_TRY(take_fresh_bin(cur, next, plan));
    plan.link_address = slot_address;
    next.add(hw::kHashesUsed, 1);
    return ok_status();
  }

  bool placed = false;
  Status decided = ok_status();
  const BinImage* image = overlay != nullptr ? overlay->bins : nullptr;
  // A slot or link that names no bin fails the walk (format/bin_chain.h):
  // replacing it would lose whatever it was meant to name.
  const int64_t first = overlay != nullptr && overlay->start_bin != 0 ? overlay->start_bin : slot;
  KEL_TRY(walk_chain(os, bounds, slot_address, first, [&](const ChainBin& bin) {
    plan.walked_bin = bin.address;
    if (overlay != nullptr) {
      if (bin.address >= overlay->unwritten_from && (image == nullptr || image->find(bin.address, bin_size).empty())) {
        decided = CoreError::invalid_data("Bin lies in data not yet written");
        return placed = true;
      }
    }
    const int64_t match = find_in_bin(bin.words, hash, ne.pathname, [](int64_t) { return true; });
    // The walk stops at the bin that takes the entry or is linked from.
    if (overlay != nullptr && (match >= 0 || bin.link == 0)) plan.walked_words.assign(bin.words.begin(), bin.words.end());
    if (match >= 0) {
      plan.kind = EntryPlan::Kind::kUpdate;
      plan.entry_address = bin.address + match;
      const int64_t stored_length = bin.words[static_cast<size_t>(match) + 2];
      if (high32(stored_length) != w) {
        // The new text would not fit the old entry's words: keep the stored
        // text and its lengths, rewrite the fixed words only.
        plan.entry.resize(kBinEntryFixedWords);
        plan.entry[2] = stored_length;
      }
      return placed = true;
    }
    if (bin.link != 0) return false;  // the chain goes on
    placed = true;
    const BinScan& scan = bin.scan;
    if (!scan.full && !scan.last_word_used && scan.end + e <= bin_size - 1) {
      plan.kind = EntryPlan::Kind::kAppend;
      plan.entry_address = bin.address + scan.end;
    } else if (scan.last_word_used) {
      // Another writer filled this bin to its last word; there is no place
      // for a link, and overwriting entry data would lose a record.
      decided = CoreError::invalid_data("No room for an overflow link in bin");
    } else {
      decided = take_fresh_bin(cur, next, plan);
      plan.link_address = bin.address + bin_size - 1;
    }
    return true;
  }, image));
  KEL_TRY(std::move(decided));
  if (!placed) return chain_error();  // unreachable: the walk ends at a bin without a link
  return ok_status();
}

Status write_new_block(OsFile& os, const EntryPlan& plan) {
  if (!plan.new_block) return ok_status();
  KEL_TRY(write_zero_words(os, plan.block_address, static_cast<uint64_t>(plan.block_words)));
  return write_word(os, plan.block_link, plan.block_address);
}

Status write_entry(OsFile& os, const EntryPlan& plan) { return write_words(os, plan.entry_address, plan.entry); }

Status write_bin_link(OsFile& os, const EntryPlan& plan) {
  if (plan.kind != EntryPlan::Kind::kFreshBin) return ok_status();
  return write_word(os, plan.link_address, plan.entry_address);
}

}  // namespace kel
