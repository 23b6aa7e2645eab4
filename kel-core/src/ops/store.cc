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
//    written after the header (see write_entries_and_links); and the links
//    that make fresh bins reachable (slots, last words of full bins),
//    written last, when every entry they lead to is in place. So a run's
//    entries become visible in file order, each with its record complete.
// The overlay outlives the run when it succeeds (RunImage, kept by the
// handle): the next run under an unchanged header starts from it and reads
// neither the hash table nor the bins it holds. Such an image may show an
// entry deleted that an undelete through another handle (which writes no
// header) has restored since: a bin holding a deleted entry is never
// written from memory beyond this run's own entries.
//
// Any plan this overlay cannot represent exactly (a chain reaching into
// the new area outside a new block, a link in an unexpected place, a
// damaged table) ends the batch before that record: the records planned so
// far are written, that record goes through store_image, which gives the
// plain store's result, error included, and a new batch takes the rest.
// A read that fails while planning is not such a case: a failing device
// ends the run with its error, before anything of the batch is written.
#include "ops/store.h"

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
#include "format/path_index.h"
#include "ops/lookups.h"
#include "ops/record_store.h"

namespace kel {

namespace {

// The largest hash table read whole (words); a larger one is damage.
constexpr int64_t kMaxTableWords = int64_t{1} << 20;
// Runs this long read the whole hash table at once.
constexpr size_t kWholeTableRun = 16;
// The largest RunImage a handle keeps (16 MiB of words).
constexpr size_t kMaxRunImageWords = size_t{1} << 21;

CoreError unplannable() { return CoreError::invalid_data("Store cannot be planned in a batch"); }

// True when an entry of `bin` (as the lookups scan it) is marked deleted.
bool holds_deleted_entry(const Words& bin) {
  bool found = false;
  scan_bin(bin, [&](int64_t m, int64_t) { return found = bin[static_cast<size_t>(m) + 1] == status::kDeleted; });
  return found;
}

class Batch {
 public:
  Batch(NativeFile& file, StoreScratch& scratch)
      : file_(file), s_(scratch), cur_(file.header), start_(file.header[hw::kEndOfData]) {
    s_.images.clear();
    s_.items.clear();
    s_.dirty_slots.clear();
    s_.entry_words.clear();
    s_.fresh.clear();
    s_.old_links.clear();
  }

  // Takes the handle's RunImage when its tag is the current header, or
  // reads the hash table. False when the header's table or bin layout is
  // not one the batch can mirror (the stores then go one by one); a failed
  // read of the table is returned.
  // With `whole_table`, the hash table is read in one read; otherwise
  // each slot word when a plan first needs it.
  Result<bool> begin(bool whole_table);
  // Plans one more record; a failure means it is not part of the batch
  // (a read error of the device, or a plan the batch cannot represent).
  Status plan(std::string_view pathname, const RecordImage& image, int64_t now);
  size_t planned() const { return planned_; }
  // The writes before the header; a failure leaves the file as it was
  // (only free space written).
  Status write_new_area();
  Status write_header() { return file_.commit_header(cur_); }
  Status write_entries_and_links();
  // Hands the image to the handle, tagged with the header written.
  void keep_image();

 private:
  struct Block {
    int64_t address = 0;
    Words words;
  };

  int64_t* bin_in_memory(int64_t address);
  RunBin& keep_bin(int64_t address, std::span<const int64_t> words);
  Status load_fresh_bins(int64_t first, int64_t count);
  Status apply(const EntryPlan& plan, int64_t bins_remaining_before);

  NativeFile& file_;
  StoreScratch& s_;
  FileHeader cur_;  // the header as the planned stores leave it
  const int64_t start_;
  int64_t bin_size_ = 0;
  int64_t table_address_ = 0;
  std::shared_ptr<RunImage> image_;
  // The handle's index while this run uses it (it describes the file
  // exactly as cur_ does); it goes back to the handle only when the run
  // succeeds.
  std::unique_ptr<PathIndex> index_;
  // What this run changes in the old area is listed in s_ (slots, entry
  // words, bins taken fresh, last words of bins), in planning order.
  std::map<int64_t, int64_t> old_block_links_;  // link words of old-area blocks
  // The new area: s_.items in file order, the records' places the first
  // planned_ of s_.places.
  std::vector<std::unique_ptr<Block>> blocks_;
  size_t planned_ = 0;
};

Result<bool> Batch::begin(bool whole_table) {
  bin_size_ = cur_.low32(hw::kBinSize);
  const int64_t max_hash = cur_.low32(hw::kMaxHash);
  table_address_ = cur_[hw::kHashTableAddress];
  int64_t table_end;
  if (bin_size_ < kBinEntryFixedWords + 1 || max_hash < 1 || max_hash > kMaxTableWords ||
      table_address_ < kHeaderWords || __builtin_add_overflow(table_address_, max_hash, &table_end) ||
      table_end > start_ || start_ < kHeaderWords) {
    return false;
  }
  // The handle's image goes into this run; it comes back only if the run
  // succeeds (keep_image).
  image_ = std::move(file_.run_image);
  if (!image_ || image_->tag.w != cur_.w || static_cast<int64_t>(image_->table.size()) != max_hash) {
    image_ = std::make_shared<RunImage>();
    image_->table.assign(static_cast<size_t>(max_hash), 0);
    image_->known.assign(static_cast<size_t>(max_hash), 0);
    image_->words = image_->table.size() + image_->known.size() / 8;
  }
  // The index serves this run when it describes the file as the header
  // under the lock does; a handle that has walked enough chains without
  // one builds it now (the lock keeps every other writer out meanwhile).
  if (file_.index && file_.index->tag().w == cur_.w) {
    index_ = std::move(file_.index);
  } else if (long_chains(cur_) && file_.walks_without_index >= index_due_after(cur_)) {
    file_.walks_without_index = 0;
    KEL_ASSIGN(index_, PathIndex::build(file_.os, cur_));
    file_.index.reset();
  }
  if (whole_table && std::find(image_->known.begin(), image_->known.end(), 0) != image_->known.end()) {
    KEL_TRY(read_words_into(file_.os, table_address_, static_cast<uint64_t>(max_hash), image_->table));
    std::fill(image_->known.begin(), image_->known.end(), 1);
  }
  return true;
}

int64_t* Batch::bin_in_memory(int64_t address) {
  auto it = image_->index.bins.find(address);
  return it == image_->index.bins.end() ? nullptr : const_cast<int64_t*>(it->second);
}

// A bin of the old area as the file holds it, kept in the image.
RunBin& Batch::keep_bin(int64_t address, std::span<const int64_t> words) {
  RunBin& bin = image_->bins[address];
  bin.words.assign(words.begin(), words.end());
  bin.last_on_disk = bin.words.back();
  image_->index.bins[address] = bin.words.data();
  image_->words += bin.words.size();
  return bin;
}

// Fresh bins of the current block are taken in order from next_empty_bin;
// the first one taken brings the rest of the block into memory in one read.
Status Batch::load_fresh_bins(int64_t first, int64_t count) {
  count = std::min(count, (start_ - first) / bin_size_);
  if (count < 1 || count * bin_size_ > kMaxBlockWords) return unplannable();
  KEL_ASSIGN(Words words, read_words(file_.os, first, static_cast<uint64_t>(count * bin_size_)));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t address = first + i * bin_size_;
    if (image_->index.bins.count(address) != 0) continue;
    keep_bin(address, std::span<const int64_t>(words).subspan(static_cast<size_t>(i * bin_size_),
                                                               static_cast<size_t>(bin_size_)));
  }
  return ok_status();
}

Status Batch::plan(std::string_view pathname, const RecordImage& image, int64_t now) {
  if (s_.places.size() == planned_) s_.places.emplace_back();
  RecordPlace& place = s_.places[planned_];
  KEL_TRY(place_record_into(place, cur_, pathname, image, now));
  FileHeader next = cur_;
  next[hw::kEndOfData] = place.end;
  const int32_t code = hash_code(pathname, cur_.low32(hw::kMaxHash));
  if (code < 0 || code >= static_cast<int32_t>(image_->table.size())) return unplannable();
  if (image_->known[static_cast<size_t>(code)] == 0) {
    KEL_ASSIGN(int64_t slot, read_word(file_.os, table_address_ + code));
    image_->table[static_cast<size_t>(code)] = slot;
    image_->known[static_cast<size_t>(code)] = 1;
  }
  const int64_t hash = place.info[iw::kPathnameHash];
  const NewEntry entry{pathname, 1, place.start, image.record_type, now, hash, code};
  PlanOverlay overlay{table_address_, image_->table, image_->known, &image_->index, start_};
  if (index_) {
    // Start at the bin holding the pathname's entry, or at the chain's
    // tail when no entry has its hash: no bin before either holds the
    // pathname. An entry of the hash that belongs to another pathname may
    // lie in another slot's chain: the walk then starts at the slot.
    EntryPlace at;
    const PathIndex::Probe probe = index_->probe(hash, at);
    const int64_t tail = index_->tail(code);
    if (probe == PathIndex::Probe::kFound) {
      const int64_t* bin = bin_in_memory(at.bin);
      if (bin != nullptr) {
        const std::span<const int64_t> words(bin, static_cast<size_t>(bin_size_));
        if (find_in_bin(words, hash, pathname, [](int64_t) { return true; }) == at.offset) overlay.start_bin = at.bin;
      } else {
        KEL_ASSIGN(IndexedEntry there, read_indexed_entry(file_.os, cur_, at, hash, pathname));
        if (there.entry) overlay.start_bin = at.bin;
      }
    }
    if (probe == PathIndex::Probe::kAbsent && tail > 0) overlay.start_bin = tail;
  } else if (long_chains(cur_)) {
    ++file_.walks_without_index;
  }
  EntryPlan& plan = s_.plan;
  KEL_TRY(plan_entry_into(plan, file_.os, cur_, next, entry, &overlay));
  next.add(hw::kRecordCount, 1);
  next[hw::kLastWriteTime] = now;

  const int64_t bins_remaining = cur_[hw::kBinsRemaining];
  ++planned_;
  s_.images.push_back(&image);
  s_.items.push_back({false, planned_ - 1});
  Status applied = apply(plan, bins_remaining);
  if (!applied.ok()) {
    // Nothing of this plan may stay: the caller writes the batch without
    // it. apply() changes memory only after its last check.
    --planned_;
    s_.images.pop_back();
    s_.items.pop_back();
    return applied;
  }
  if (index_) {
    bool kept = true;
    if (plan.kind == EntryPlan::Kind::kAppend) {
      kept = index_->add(hash, {plan.walked_bin, plan.entry_address - plan.walked_bin});
    } else if (plan.kind == EntryPlan::Kind::kFreshBin) {
      kept = index_->add(hash, {plan.entry_address, 0});
      index_->set_tail(code, plan.entry_address);
    }
    if (!kept) index_.reset();
  }
  cur_ = next;
  return ok_status();
}

// Applies a plan to the overlay. Every check comes before the first change
// (bins brought in from the file only mirror it, so they may stay).
Status Batch::apply(const EntryPlan& plan, int64_t bins_remaining_before) {
  const bool fresh = plan.kind == EntryPlan::Kind::kFreshBin;
  // The bin that takes the entry, and where in it.
  const int64_t bin_address = fresh ? plan.entry_address : plan.walked_bin;
  const int64_t offset = plan.entry_address - bin_address;
  const int64_t entry_end = offset + static_cast<int64_t>(plan.entry.size());
  if (offset < 0 || entry_end > bin_size_ - 1) return unplannable();
  const bool old_bin = bin_address < start_;
  // The link of a fresh bin: a slot, or the last word of the walked bin.
  int64_t slot_index = -1;
  if (fresh) {
    slot_index = plan.link_address - table_address_;
    if (slot_index < 0 || slot_index >= static_cast<int64_t>(image_->table.size())) {
      slot_index = -1;
      if (plan.walked_bin == 0 || plan.link_address != plan.walked_bin + bin_size_ - 1) return unplannable();
    }
  }
  // The block link of a new block: in the old area, or in a new block.
  Block* linking = nullptr;
  if (plan.new_block) {
    if (plan.block_address != s_.places[planned_ - 1].end || (plan.block_words - 1) % bin_size_ != 0 ||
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
  // block for a fresh bin, the walked bin as read otherwise.
  if (!plan.new_block && bin_in_memory(bin_address) == nullptr) {
    if (!old_bin) return unplannable();
    if (fresh) {
      KEL_TRY(load_fresh_bins(bin_address, bins_remaining_before));
    } else {
      if (static_cast<int64_t>(plan.walked_words.size()) != bin_size_) return unplannable();
      keep_bin(bin_address, plan.walked_words);
    }
  }
  if (fresh && slot_index < 0 && bin_in_memory(plan.walked_bin) == nullptr) {
    // The full bin linked from was walked from the file.
    if (plan.walked_bin >= start_ || static_cast<int64_t>(plan.walked_words.size()) != bin_size_) return unplannable();
    keep_bin(plan.walked_bin, plan.walked_words);
  }
  if (!plan.new_block && bin_in_memory(bin_address) == nullptr) return unplannable();

  // From here on nothing fails: a new block, then the entry and the link.
  if (plan.new_block) {
    auto block = std::make_unique<Block>();
    block->address = plan.block_address;
    block->words.assign(static_cast<size_t>(plan.block_words), 0);
    for (int64_t b = 0; b + bin_size_ < plan.block_words; b += bin_size_) {
      image_->index.bins[plan.block_address + b] = block->words.data() + b;
    }
    if (linking != nullptr) {
      linking->words.back() = plan.block_address;
    } else {
      old_block_links_[plan.block_link] = plan.block_address;
    }
    blocks_.push_back(std::move(block));
    s_.items.push_back({true, blocks_.size() - 1});
  }
  int64_t* bin = bin_in_memory(bin_address);
  std::copy(plan.entry.begin(), plan.entry.end(), bin + offset);
  if (old_bin) {
    if (fresh) s_.fresh.push_back(bin_address);
    s_.entry_words.push_back({bin_address, offset, entry_end});
  }
  if (fresh) {
    if (slot_index >= 0) {
      image_->table[static_cast<size_t>(slot_index)] = plan.entry_address;
      s_.dirty_slots.push_back(slot_index);
    } else {
      bin_in_memory(plan.walked_bin)[bin_size_ - 1] = plan.entry_address;
      if (plan.walked_bin < start_) s_.old_links.emplace_back(plan.link_address, plan.entry_address);
    }
  }
  return ok_status();
}

Status Batch::write_new_area() {
  std::vector<WritePart>& parts = s_.parts;
  parts.clear();
  for (size_t i = 0; i < s_.items.size(); ++i) {
    const StoreScratch::Item& item = s_.items[i];
    if (item.block) {
      const Words& words = blocks_[item.index]->words;
      parts.push_back({words.data(), words.size() * 8});
    } else {
      // A record's end marker is covered by whatever follows it.
      append_record_parts(s_.places[item.index], *s_.images[item.index], i + 1 == s_.items.size(), parts);
    }
  }
  KEL_TRY(file_.os.write_all_v(start_ * 8, parts));
  for (const auto& [address, value] : old_block_links_) KEL_TRY(write_word(file_.os, address, value));
  return ok_status();
}

Status Batch::write_entries_and_links() {
  // Entries in old-area bins, by runs of adjacent bins. A bin on its own
  // gets only its entries' own words. A run of several bins is written in
  // one write of whole bins (their last words as on disk) from memory,
  // unless one of them holds a deleted entry: the only change another
  // handle makes without writing a header is an undelete (status 11 to 1),
  // so only such a bin may be older in memory than on disk. That run is
  // read from the file, this run's entries are put over what was read, it
  // is written back in one write, and the image takes the words read.
  // (Writing only the entries' words of every bin would take one write
  // per bin instead of one per run; whole runs cost far fewer calls.)
  //
  // The planning lists are put in address order first: entry spans by bin
  // (each bin's spans then lie together), bins taken fresh for lookup,
  // slots without repeats, overflow links with the last one planned for
  // each word kept.
  auto& spans = s_.entry_words;
  std::sort(spans.begin(), spans.end(), [](const StoreScratch::EntrySpan& a, const StoreScratch::EntrySpan& b) {
    return a.bin != b.bin ? a.bin < b.bin : a.from != b.from ? a.from < b.from : a.to < b.to;
  });
  std::sort(s_.fresh.begin(), s_.fresh.end());
  auto is_fresh = [&](int64_t bin) { return std::binary_search(s_.fresh.begin(), s_.fresh.end(), bin); };
  std::vector<int64_t>& dirty = s_.dirty_bins;
  dirty.clear();
  for (const auto& span : spans) {
    if (dirty.empty() || dirty.back() != span.bin) dirty.push_back(span.bin);
  }
  Words& run = s_.run;
  size_t span_at = 0;  // the first span of dirty[i]
  for (size_t i = 0; i < dirty.size();) {
    size_t j = i + 1;
    while (j < dirty.size() && dirty[j] == dirty[j - 1] + bin_size_) ++j;
    const int64_t first = dirty[i];
    size_t spans_end = span_at;  // past the spans of dirty[i..j)
    while (spans_end < spans.size() && spans[spans_end].bin <= dirty[j - 1]) ++spans_end;
    bool as_in_memory = true;
    for (size_t k = i; k < j; ++k) {
      as_in_memory = as_in_memory && (is_fresh(dirty[k]) || !holds_deleted_entry(image_->bins.at(dirty[k]).words));
    }
    if (j == i + 1 && !is_fresh(first)) {
      const RunBin& bin = image_->bins.at(first);
      for (size_t a = span_at; a < spans_end;) {
        int64_t from = spans[a].from, to = spans[a].to;
        size_t b = a + 1;
        for (; b < spans_end && spans[b].from <= to; ++b) to = std::max(to, spans[b].to);
        KEL_TRY(write_words(file_.os, first + from,
                            std::span<const int64_t>(bin.words).subspan(static_cast<size_t>(from),
                                                                        static_cast<size_t>(to - from))));
        a = b;
      }
    } else if (as_in_memory) {
      run.clear();
      for (size_t k = i; k < j; ++k) {
        const RunBin& bin = image_->bins.at(dirty[k]);
        run.insert(run.end(), bin.words.begin(), bin.words.end() - 1);
        run.push_back(bin.last_on_disk);
      }
      KEL_TRY(write_words(file_.os, first, run));
    } else {
      KEL_TRY(read_words_into(file_.os, first, static_cast<uint64_t>((j - i) * bin_size_), run));
      for (size_t a = span_at; a < spans_end; ++a) {
        const RunBin& bin = image_->bins.at(spans[a].bin);
        int64_t* on_disk = run.data() + (spans[a].bin - first);
        std::copy(bin.words.begin() + spans[a].from, bin.words.begin() + spans[a].to, on_disk + spans[a].from);
      }
      for (size_t k = i; k < j; ++k) {
        // The image takes the file's words, with this run's link kept.
        RunBin& bin = image_->bins.at(dirty[k]);
        const int64_t* on_disk = run.data() + (k - i) * bin_size_;
        std::copy(on_disk, on_disk + bin_size_ - 1, bin.words.begin());
        bin.last_on_disk = on_disk[bin_size_ - 1];
      }
      KEL_TRY(write_words(file_.os, first, run));
    }
    span_at = spans_end;
    i = j;
  }
  // The links, once every entry they make reachable is written.
  // Slots: runs of slot words whose values are all known, one write each.
  std::vector<int64_t>& slots = s_.dirty_slots;
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  for (size_t i = 0; i < slots.size();) {
    size_t j = i + 1;
    while (j < slots.size() && std::all_of(image_->known.begin() + slots[j - 1], image_->known.begin() + slots[j] + 1,
                                           [](uint8_t k) { return k != 0; })) {
      ++j;
    }
    const int64_t first = slots[i], last = slots[j - 1];
    KEL_TRY(write_words(file_.os, table_address_ + first,
                        std::span<const int64_t>(image_->table)
                            .subspan(static_cast<size_t>(first), static_cast<size_t>(last - first + 1))));
    i = j;
  }
  auto& links = s_.old_links;
  std::stable_sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    if (kept > 0 && links[kept - 1].first == links[i].first) {
      links[kept - 1] = links[i];  // planned later: it wins
    } else {
      links[kept++] = links[i];
    }
  }
  links.resize(kept);
  for (const auto& [address, value] : links) KEL_TRY(write_word(file_.os, address, value));
  return ok_status();
}

void Batch::keep_image() {
  // Bins of the old area now hold on disk what the image holds: the only
  // last words that differed are the overflow links just written. The new
  // blocks' bins join them.
  for (const auto& [address, value] : s_.old_links) {
    auto it = image_->bins.find(address - (bin_size_ - 1));
    if (it != image_->bins.end()) it->second.last_on_disk = value;
  }
  for (const auto& block : blocks_) {
    for (int64_t b = 0; b + bin_size_ < static_cast<int64_t>(block->words.size()); b += bin_size_) {
      keep_bin(block->address + b, std::span<const int64_t>(block->words).subspan(static_cast<size_t>(b),
                                                                                   static_cast<size_t>(bin_size_)));
    }
  }
  if (index_) {
    index_->retag(file_.header);
    file_.index = std::move(index_);
  }
  if (image_->words > kMaxRunImageWords) return;  // too large to keep
  image_->tag = file_.header;
  file_.run_image = std::move(image_);
}

// A failure of the device (a system call that failed, or a write that
// wrote nothing) ends a run at once: it is never met again by storing the
// same record another way.
bool device_failed(const CoreError& error) {
  return error.kind == ErrorKind::kSystem || error.kind == ErrorKind::kWriteZero;
}

Status store_one_by_one(NativeFile& file, std::span<const PendingRecord> records, int64_t now) {
  for (const PendingRecord& record : records) KEL_TRY(store_image(file, record.pathname, record.image, now));
  return ok_status();
}

}  // namespace

Status store_records(NativeFile& file, std::span<const PendingRecord> records) {
  StoreScratch scratch;
  return store_records(file, records, scratch);
}

Status store_records(NativeFile& file, std::span<const PendingRecord> records, StoreScratch& scratch) {
  const int64_t now = current_time_millis();
  size_t done = 0;
  while (done < records.size()) {
    const std::span<const PendingRecord> rest = records.subspan(done);
    Batch batch(file, scratch);
    // A long run reads the hash table whole; a short one, the slots it needs.
    KEL_ASSIGN(bool usable, batch.begin(rest.size() >= kWholeTableRun));
    if (!usable) return store_one_by_one(file, rest, now);
    Status stopped = ok_status();
    while (batch.planned() < rest.size()) {
      const PendingRecord& next = rest[batch.planned()];
      stopped = batch.plan(next.pathname, next.image, now);
      if (!stopped.ok()) break;
    }
    if (!stopped.ok() && device_failed(stopped.error())) return stopped;
    if (batch.planned() > 0) {
      // Before the header nothing is claimed: a failure leaves the file
      // as it was, and the in-memory header too.
      KEL_TRY(batch.write_new_area());
      KEL_TRY(batch.write_header());
      KEL_TRY(batch.write_entries_and_links());
      batch.keep_image();
      done += batch.planned();
    }
    if (!stopped.ok()) {
      // The record the batch could not take: the plain store gives its
      // own result, the record's error included (a damaged chain, a
      // pathname too long for a bin), and the next batch starts after it.
      KEL_TRY(store_image(file, rest[batch.planned()].pathname, rest[batch.planned()].image, now));
      ++done;
    }
  }
  return ok_status();
}

Status store_record(NativeFile& file, std::string_view pathname, const RecordImage& image) {
  const int64_t now = current_time_millis();
  StoreScratch scratch;
  Batch batch(file, scratch);
  KEL_ASSIGN(bool usable, batch.begin(false));
  if (usable) {
    Status planned = batch.plan(pathname, image, now);
    if (planned.ok()) {
      // Before the header, a failure leaves the file as it was.
      KEL_TRY(batch.write_new_area());
      KEL_TRY(batch.write_header());
      KEL_TRY(batch.write_entries_and_links());
      batch.keep_image();
      return ok_status();
    }
    if (device_failed(planned.error())) return planned;
  }
  // Not plannable here: the plain store gives its own result, error
  // included.
  KEL_TRY(store_image(file, pathname, image, now));
  return ok_status();
}

}  // namespace kel
