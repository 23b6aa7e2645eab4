// Invariants:
//  * `cur_` is the header the file will hold once finished, with every
//    record added so far; `table_` and `blocks_` hold every word of the hash
//    table and of every bin block as the added records left them, so
//    planning an entry never reads the file (`index_` names every bin).
//  * The bytes of the file from the first record on are, in address order:
//    records (written or in `stream_`) and bin blocks (in memory). The
//    stream always ends where the next record goes; a new bin block is
//    skipped over in the file and written by finish().
//  * Nothing but the records' words reaches the file before finish().
#include "ops/file_builder.h"


#include <algorithm>
#include <cstring>

#include "format/entry_plan.h"
#include "format/hash.h"
#include "format/record_info.h"
#include "format/words.h"
#include "ops/record_store.h"

namespace kel {

namespace {

// Record words gathered before one write.
constexpr size_t kStreamBytes = size_t{8} << 20;
const int64_t kEndMarkerWord = kEndMarker;

CoreError not_new_file() { return CoreError::invalid_data("Not the layout of a new file"); }

}  // namespace

Result<std::unique_ptr<FileBuilder>> FileBuilder::start(NativeFile& file) {
  std::unique_ptr<FileBuilder> b(new FileBuilder(file));
  const FileHeader& h = b->cur_;
  const int64_t bin_size = h.low32(hw::kBinSize);
  const int64_t max_hash = h.low32(hw::kMaxHash);
  const int64_t block_words = h.low32(hw::kBinsPerBlock) * bin_size + 1;
  const int64_t first = h[hw::kFirstBinAddress];
  if (bin_size < kBinEntryFixedWords + 1 || max_hash < 1 || block_words < 2 || block_words > kMaxBlockWords ||
      h[hw::kNextEmptyBin] != first || first + block_words > h[hw::kEndOfData]) {
    return not_new_file();
  }
  KEL_ASSIGN(b->table_, read_words(file.os, h[hw::kHashTableAddress], static_cast<uint64_t>(max_hash)));
  auto block = std::make_unique<Block>();
  block->address = first;
  KEL_ASSIGN(block->words, read_words(file.os, first, static_cast<uint64_t>(block_words)));
  for (int64_t at = 0; at + bin_size < block_words; at += bin_size) {
    b->index_.bins[first + at] = block->words.data() + at;
  }
  b->blocks_.push_back(std::move(block));
  b->unwritten_from_ = h[hw::kEndOfData];
  b->stream_at_ = word_to_byte_offset(h[hw::kEndOfData]);
  b->stream_.reserve(kStreamBytes);
  return b;
}

int64_t* FileBuilder::bin(int64_t address) {
  auto it = index_.bins.find(address);
  return it == index_.bins.end() ? nullptr : const_cast<int64_t*>(it->second);
}

Status FileBuilder::noted(Status status) {
  if (!status.ok()) write_failed_ = true;
  return status;
}

Status FileBuilder::flush() {
  if (stream_.empty()) return ok_status();
  KEL_TRY(noted(file_.os.write_all(stream_at_, stream_.data(), stream_.size())));
  stream_at_ += static_cast<int64_t>(stream_.size());
  stream_.clear();
  return ok_status();
}

Status FileBuilder::add(std::string_view pathname, const RecordImage& image) {
  const int64_t now = current_time_millis();
  KEL_ASSIGN(RecordPlace place, place_record(cur_, pathname, image, now));
  FileHeader next = cur_;
  next[hw::kEndOfData] = place.end;
  const int32_t code = hash_code(pathname, cur_.low32(hw::kMaxHash));
  const NewEntry entry{pathname, 1, place.start, image.record_type, now, place.info[iw::kPathnameHash], code};
  const PlanOverlay overlay{cur_[hw::kHashTableAddress], table_, {}, &index_, unwritten_from_};
  KEL_ASSIGN(EntryPlan plan, plan_entry(file_.os, cur_, next, entry, &overlay));
  next.add(hw::kRecordCount, 1);
  next[hw::kLastWriteTime] = now;

  // Every bin the plan names lies in memory (planning read none from the
  // file); checked before anything changes.
  const int64_t bin_size = cur_.low32(hw::kBinSize);
  const bool fresh = plan.kind == EntryPlan::Kind::kFreshBin;
  const int64_t table_address = cur_[hw::kHashTableAddress];
  const bool via_slot = fresh && plan.link_address >= table_address &&
                        plan.link_address < table_address + static_cast<int64_t>(table_.size());
  if (plan.new_block) {
    if (plan.block_address != place.end) return not_new_file();
    const Block& last = *blocks_.back();
    if (plan.block_link != last.address + static_cast<int64_t>(last.words.size()) - 1) return not_new_file();
  } else if (bin(fresh ? plan.entry_address : plan.walked_bin) == nullptr) {
    return not_new_file();
  }
  if (fresh && !via_slot && bin(plan.walked_bin) == nullptr) return not_new_file();

  // The record's words.
  std::vector<WritePart> parts;
  append_record_parts(place, image, false, parts);
  size_t bytes = 0;
  for (const WritePart& part : parts) bytes += part.size;
  if (stream_.size() + bytes > kStreamBytes) KEL_TRY(flush());
  if (bytes >= kStreamBytes) {
    KEL_TRY(noted(file_.os.write_all_v(stream_at_, parts)));
    stream_at_ += static_cast<int64_t>(bytes);
  } else {
    for (const WritePart& part : parts) {
      const auto* from = static_cast<const unsigned char*>(part.data);
      stream_.insert(stream_.end(), from, from + part.size);
    }
  }
  ends_with_record_ = true;

  // A new bin block follows the record: linked from the block before it,
  // skipped over by the stream.
  if (plan.new_block) {
    KEL_TRY(flush());
    auto block = std::make_unique<Block>();
    block->address = plan.block_address;
    block->words.assign(static_cast<size_t>(plan.block_words), 0);
    for (int64_t at = 0; at + bin_size < plan.block_words; at += bin_size) {
      index_.bins[plan.block_address + at] = block->words.data() + at;
    }
    blocks_.back()->words.back() = plan.block_address;
    blocks_.push_back(std::move(block));
    stream_at_ = word_to_byte_offset(plan.block_address + plan.block_words);
    ends_with_record_ = false;
  }

  // The entry, and the link that makes a fresh bin reachable.
  const int64_t holder = fresh ? plan.entry_address : plan.walked_bin;
  std::copy(plan.entry.begin(), plan.entry.end(), bin(holder) + (plan.entry_address - holder));
  if (fresh) {
    if (via_slot) {
      table_[static_cast<size_t>(plan.link_address - table_address)] = plan.entry_address;
    } else {
      bin(plan.walked_bin)[bin_size - 1] = plan.entry_address;
    }
  }
  cur_ = next;
  return ok_status();
}

Status FileBuilder::write_out() {
  if (write_failed_) return ok_status();
  if (ends_with_record_) {
    const auto* marker = reinterpret_cast<const unsigned char*>(&kEndMarkerWord);
    stream_.insert(stream_.end(), marker, marker + 8);
    ends_with_record_ = false;
  }
  KEL_TRY(flush());
  for (const auto& block : blocks_) KEL_TRY(noted(write_words(file_.os, block->address, block->words)));
  KEL_TRY(noted(write_words(file_.os, cur_[hw::kHashTableAddress], table_)));
  return noted(file_.commit_header(cur_));
}

Status FileBuilder::finish() {
  KEL_TRY(write_out());
  return noted(file_.os.sync());
}

}  // namespace kel
