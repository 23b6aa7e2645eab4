// A run of stores planned in memory and written in few writes.
//
// Planning: each record is laid out (place_record) and its entry placed
// (plan_entry) against a header that already holds the records planned
// before it, with an overlay holding what those plans changed: the hash
// table (read once) and every bin planned into. Planning reads the file
// but writes nothing.
//
// The file is split at `start_`, end_of_data before the batch:
//  * the new area [start_, end of data after the batch) holds the records
//    and new bin blocks, contiguous and in planned order; all of it,
//    entries and links inside new blocks included, is built in memory and
//    written first, in one gather write. Nothing in the file points there
//    until the header does, so a crash leaves only free space;
//  * the old area: the link word of a used-up block that chains the first
//    new block (written before the header, as a single store does); bins
//    that take entries (updates, appends, fresh bins of the current block),
//    written after the header as whole bins whose last word keeps its
//    value on disk; and the links that make fresh bins reachable (slots,
//    last words of full bins), written last, when every entry they lead to
//    is in place.
// Any plan this overlay cannot represent exactly (a chain reaching into
// the new area outside a new block, a link in an unexpected place, a
// damaged table) ends the batch before that record: the records planned so
// far are written, and the rest go through store_image one by one, which
// gives the plain store's result, error included.
#include "ops/batch_store.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "format/bin_chain.h"
#include "format/entry_plan.h"
#include "format/header.h"
#include "format/record_info.h"
#include "ops/store.h"

namespace kel {

namespace {

// The largest hash table read whole (words); a larger one is damage.
constexpr int64_t kMaxTableWords = int64_t{1} << 20;

CoreError unplannable() { return CoreError::invalid_data("Store cannot be planned in a batch"); }

class Batch {
 public:
  explicit Batch(NativeFile& file) : file_(file), cur_(file.header), start_(file.header[hw::kEndOfData]) {}

  // Reads the hash table. False when the header's table or bin layout is
  // not one the batch can mirror (the stores then go one by one).
  Result<bool> begin();
  // Plans one more record; a failure means it is not part of the batch.
  Status plan(const PendingRecord& record, int64_t now);
  size_t planned() const { return places_.size(); }
  // The writes before the header; a failure leaves the file as it was
  // (only free space written).
  Status write_new_area(std::span<const PendingRecord> records);
  Status write_header() { return file_.commit_header(cur_); }
  Status write_entries_and_links();

 private:
  struct Block {
    int64_t address = 0;
    Words words;
  };
  struct OldBin {
    Words words;
    int64_t last_on_disk = 0;
    // The words entries were planned into: [dirty_from, dirty_to).
    int64_t dirty_from = 0;
    int64_t dirty_to = 0;
  };
  // Where a planned item lies in the new area.
  struct Item {
    bool block = false;
    size_t index = 0;
  };

  int64_t* bin_in_memory(int64_t address);
  Status load_fresh_bins(int64_t first, int64_t count);
  Status apply(const EntryPlan& plan, int64_t bins_remaining_before);

  NativeFile& file_;
  FileHeader cur_;  // the header as the planned stores leave it
  const int64_t start_;
  int64_t bin_size_ = 0;
  int64_t table_address_ = 0;
  Words table_;
  std::set<int64_t> dirty_slots_;
  BinImage image_;
  std::unordered_map<int64_t, OldBin> old_bins_;
  std::set<int64_t> dirty_old_bins_;
  std::map<int64_t, int64_t> old_links_;        // last words of old-area bins
  std::map<int64_t, int64_t> old_block_links_;  // link words of old-area blocks
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<RecordPlace> places_;
  std::vector<Item> items_;
};

Result<bool> Batch::begin() {
  bin_size_ = cur_.low32(hw::kBinSize);
  const int64_t max_hash = cur_.low32(hw::kMaxHash);
  table_address_ = cur_[hw::kHashTableAddress];
  int64_t table_end;
  if (bin_size_ < kBinEntryFixedWords + 1 || max_hash < 1 || max_hash > kMaxTableWords ||
      table_address_ < kHeaderWords || __builtin_add_overflow(table_address_, max_hash, &table_end) ||
      table_end > start_ || start_ < kHeaderWords) {
    return false;
  }
  Result<Words> table = read_words(file_.os, table_address_, static_cast<uint64_t>(max_hash));
  if (!table.ok()) return false;
  table_ = std::move(table).value();
  return true;
}

int64_t* Batch::bin_in_memory(int64_t address) {
  auto it = image_.bins.find(address);
  return it == image_.bins.end() ? nullptr : const_cast<int64_t*>(it->second);
}

// Fresh bins of the current block are taken in order from next_empty_bin;
// the first one taken brings the rest of the block into memory in one read.
Status Batch::load_fresh_bins(int64_t first, int64_t count) {
  count = std::min(count, (start_ - first) / bin_size_);
  if (count < 1 || count * bin_size_ > kMaxBlockWords) return unplannable();
  KEL_ASSIGN(Words words, read_words(file_.os, first, static_cast<uint64_t>(count * bin_size_)));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t address = first + i * bin_size_;
    if (image_.bins.count(address) != 0) continue;
    const auto from = words.begin() + i * bin_size_;
    OldBin& bin = old_bins_[address];
    bin.words.assign(from, from + bin_size_);
    bin.last_on_disk = bin.words.back();
    image_.bins[address] = bin.words.data();
  }
  return ok_status();
}

Status Batch::plan(const PendingRecord& record, int64_t now) {
  const RecordImage& image = record.image;
  KEL_ASSIGN(RecordPlace place, place_record(cur_, record.pathname, image, now));
  FileHeader next = cur_;
  next[hw::kEndOfData] = place.end;
  const NewEntry entry{record.pathname, 1, place.start, image.record_type, now, place.info[iw::kPathnameHash]};
  const PlanOverlay overlay{table_address_, table_, &image_, start_};
  KEL_ASSIGN(EntryPlan plan, plan_entry(file_.os, cur_, next, entry, &overlay));
  next.add(hw::kRecordCount, 1);
  next[hw::kLastWriteTime] = now;

  const int64_t bins_remaining = cur_[hw::kBinsRemaining];
  places_.push_back(std::move(place));
  items_.push_back({false, places_.size() - 1});
  Status applied = apply(plan, bins_remaining);
  if (!applied.ok()) {
    // Nothing of this plan may stay: the caller writes the batch without
    // it. apply() changes memory only after its last check.
    places_.pop_back();
    items_.pop_back();
    return applied;
  }
  cur_ = next;
  return ok_status();
}

// Applies a plan to the overlay. Every check comes before the first change.
Status Batch::apply(const EntryPlan& plan, int64_t bins_remaining_before) {
  // The bin that takes the entry, and where in it.
  const int64_t bin_address = plan.kind == EntryPlan::Kind::kFreshBin ? plan.entry_address : plan.walked_bin;
  const int64_t offset = plan.entry_address - bin_address;
  if (offset < 0 || offset + static_cast<int64_t>(plan.entry.size()) > bin_size_ - 1) return unplannable();
  const bool old_bin = bin_address < start_;
  // The link of a fresh bin: a slot, or the last word of the walked bin.
  int64_t slot_index = -1;
  if (plan.kind == EntryPlan::Kind::kFreshBin) {
    slot_index = plan.link_address - table_address_;
    if (slot_index < 0 || slot_index >= static_cast<int64_t>(table_.size())) {
      slot_index = -1;
      if (plan.walked_bin == 0 || plan.link_address != plan.walked_bin + bin_size_ - 1) return unplannable();
    }
  }
  // The block link of a new block: in the old area, or in a new block.
  Block* linking = nullptr;
  if (plan.new_block) {
    if (plan.block_address != places_.back().end || (plan.block_words - 1) % bin_size_ != 0 ||
        bin_address != plan.block_address) {
      return unplannable();
    }
    if (plan.block_link >= start_) {
      for (auto& b : blocks_) {
        if (b->address + static_cast<int64_t>(b->words.size()) - 1 == plan.block_link) linking = b.get();
      }
      if (linking == nullptr) return unplannable();
    }
  }
  // Bring the bin in when it is not in memory yet: the rest of the current
  // block for a fresh bin, the walked bin as read otherwise. This only
  // mirrors the disk, so it may stay even when the plan is dropped.
  if (!plan.new_block && bin_in_memory(bin_address) == nullptr) {
    if (!old_bin) return unplannable();
    if (plan.kind == EntryPlan::Kind::kFreshBin) {
      KEL_TRY(load_fresh_bins(bin_address, bins_remaining_before));
    } else {
      if (static_cast<int64_t>(plan.walked_words.size()) != bin_size_) return unplannable();
      OldBin& bin = old_bins_[bin_address];
      bin.words = plan.walked_words;
      bin.last_on_disk = bin.words.back();
      image_.bins[bin_address] = bin.words.data();
    }
  }
  if (plan.kind == EntryPlan::Kind::kFreshBin && slot_index < 0 && bin_in_memory(plan.walked_bin) == nullptr) {
    // The full bin linked from was walked from disk and had nothing planned into it.
    if (plan.walked_bin >= start_ || static_cast<int64_t>(plan.walked_words.size()) != bin_size_) return unplannable();
    OldBin& kept = old_bins_[plan.walked_bin];
    kept.words = plan.walked_words;
    kept.last_on_disk = kept.words.back();
    image_.bins[plan.walked_bin] = kept.words.data();
  }
  // From here on nothing fails: a new block, then the entry and the link.
  if (plan.new_block) {
    auto block = std::make_unique<Block>();
    block->address = plan.block_address;
    block->words.assign(static_cast<size_t>(plan.block_words), 0);
    for (int64_t b = 0; b + bin_size_ < plan.block_words; b += bin_size_) {
      image_.bins[plan.block_address + b] = block->words.data() + b;
    }
    if (linking != nullptr) {
      linking->words.back() = plan.block_address;
    } else {
      old_block_links_[plan.block_link] = plan.block_address;
    }
    blocks_.push_back(std::move(block));
    items_.push_back({true, blocks_.size() - 1});
  }
  int64_t* bin = bin_in_memory(bin_address);
  std::copy(plan.entry.begin(), plan.entry.end(), bin + offset);
  if (old_bin) {
    OldBin& dirty = old_bins_.at(bin_address);
    const int64_t end = offset + static_cast<int64_t>(plan.entry.size());
    const bool first = dirty_old_bins_.insert(bin_address).second;
    dirty.dirty_from = first ? offset : std::min(dirty.dirty_from, offset);
    dirty.dirty_to = first ? end : std::max(dirty.dirty_to, end);
  }
  if (plan.kind == EntryPlan::Kind::kFreshBin) {
    if (slot_index >= 0) {
      table_[static_cast<size_t>(slot_index)] = plan.entry_address;
      dirty_slots_.insert(slot_index);
    } else {
      bin_in_memory(plan.walked_bin)[bin_size_ - 1] = plan.entry_address;
      if (plan.walked_bin < start_) old_links_[plan.link_address] = plan.entry_address;
    }
  }
  return ok_status();
}

Status Batch::write_new_area(std::span<const PendingRecord> records) {
  std::vector<struct iovec> parts;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.block) {
      const Words& words = blocks_[item.index]->words;
      parts.push_back({const_cast<int64_t*>(words.data()), words.size() * 8});
    } else {
      // A record's end marker is covered by whatever follows it.
      append_record_parts(places_[item.index], records[item.index].image, i + 1 == items_.size(), parts);
    }
  }
  KEL_TRY(file_.os.write_all_v(start_ * 8, parts));
  for (const auto& [address, value] : old_block_links_) KEL_TRY(write_word(file_.os, address, value));
  return ok_status();
}

Status Batch::write_entries_and_links() {
  // The entries in old-area bins. A run of adjacent bins (fresh bins of one
  // block) goes in one write of whole bins, their last words as on disk; a
  // bin on its own writes only the words its entries changed.
  const std::vector<int64_t> dirty(dirty_old_bins_.begin(), dirty_old_bins_.end());
  Words run;
  for (size_t i = 0; i < dirty.size();) {
    size_t j = i + 1;
    while (j < dirty.size() && dirty[j] == dirty[j - 1] + bin_size_) ++j;
    if (j == i + 1) {
      const OldBin& bin = old_bins_.at(dirty[i]);
      const auto words = std::span<const int64_t>(bin.words).subspan(
          static_cast<size_t>(bin.dirty_from), static_cast<size_t>(bin.dirty_to - bin.dirty_from));
      KEL_TRY(write_words(file_.os, dirty[i] + bin.dirty_from, words));
    } else {
      run.clear();
      for (size_t k = i; k < j; ++k) {
        const OldBin& bin = old_bins_.at(dirty[k]);
        run.insert(run.end(), bin.words.begin(), bin.words.end() - 1);
        run.push_back(bin.last_on_disk);
      }
      KEL_TRY(write_words(file_.os, dirty[i], run));
    }
    i = j;
  }
  // The links, once every entry they make reachable is written.
  if (!dirty_slots_.empty()) {
    const int64_t first = *dirty_slots_.begin();
    const int64_t last = *dirty_slots_.rbegin();
    KEL_TRY(write_words(file_.os, table_address_ + first,
                        std::span<const int64_t>(table_).subspan(static_cast<size_t>(first),
                                                                 static_cast<size_t>(last - first + 1))));
  }
  for (const auto& [address, value] : old_links_) KEL_TRY(write_word(file_.os, address, value));
  return ok_status();
}

Status store_one_by_one(NativeFile& file, std::span<const PendingRecord> records) {
  for (const PendingRecord& record : records) KEL_TRY(store_image(file, record.pathname, record.image));
  return ok_status();
}

}  // namespace

Status store_records(NativeFile& file, std::span<const PendingRecord> records) {
  if (records.size() < 2) return store_one_by_one(file, records);
  Batch batch(file);
  KEL_ASSIGN(bool usable, batch.begin());
  if (!usable) return store_one_by_one(file, records);
  const int64_t now = current_time_millis();
  while (batch.planned() < records.size() && batch.plan(records[batch.planned()], now).ok()) {
  }
  const size_t planned = batch.planned();
  if (planned > 0) {
    const std::span<const PendingRecord> part = records.first(planned);
    Status written = batch.write_new_area(part);
    if (written.ok()) written = batch.write_header();
    if (!written.ok()) return store_one_by_one(file, records);  // nothing claimed yet
    KEL_TRY(batch.write_entries_and_links());
  }
  return store_one_by_one(file, records.subspan(planned));
}

}  // namespace kel
