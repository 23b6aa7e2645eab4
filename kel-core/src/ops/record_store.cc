// The store protocol.
//
// A record is laid out at end_of_data S as: the RecordInfo (30 words and
// the pathname words), the body parts (each zero-padded to whole words) and
// the end marker -97532 at E. Before anything is written, the pathname's
// slot and bin chain are read and the place of its bin entry is planned
// (format/entry_plan.h), so that a store refused for a bad pathname or a
// damaged header leaves the file unchanged.
//
// Write order, chosen so that a process killed at any write (or a write
// that fails) never leaves a pathname leading to other data and never loses
// an earlier record:
//   1. the record's words, in one gather write; they lie beyond end_of_data
//      on disk, so until the header claims them they are free space;
//   2. a new bin block and its chain link, when one is needed;
//   3. the 100 header words: record_count, last_write_time, end_of_data and
//      the bin counters; from here a crash only wastes space;
//   4. the bin entry (an update in place, an append, or a fresh bin);
//   5. the slot or overflow link that makes a fresh bin reachable.
// The in-memory header takes the new values only once step 3 succeeded; a
// failure before that leaves it as it was, and the next store reuses the
// space.
#include "ops/record_store.h"

#include "os/system.h"

#include "format/header.h"
#include "format/record_info.h"
#include "format/words.h"

namespace kel {

namespace {

constexpr int64_t kUnitsPerWord = 2;
const unsigned char kZeroPad[8] = {0, 0, 0, 0, 0, 0, 0, 0};
const int64_t kEndMarkerWord = kEndMarker;

int64_t words_for_bytes(size_t n) { return static_cast<int64_t>(n / 8 + (n % 8 != 0 ? 1 : 0)); }

void set_area(Words& info, int address_word, const AreaRef& area, int64_t body_start) {
  if (area.offset < 0) return;  // absent: address 0, length 0
  info[static_cast<size_t>(address_word)] = body_start + area.offset;
  info[static_cast<size_t>(address_word) + 1] = area.length;
}

}  // namespace

Status commit_entry(NativeFile& file, const EntryPlan& plan, const FileHeader& next) {
  KEL_TRY(write_new_block(file.os, plan));
  KEL_TRY(file.commit_header(next));
  KEL_TRY(write_entry(file.os, plan));
  return write_bin_link(file.os, plan);
}

Result<RecordPlace> place_record(const FileHeader& cur, std::string_view pathname, const RecordImage& request,
                                 int64_t now) {
  RecordPlace place;
  KEL_TRY(place_record_into(place, cur, pathname, request, now));
  return place;
}

Status place_record_into(RecordPlace& place, const FileHeader& cur, std::string_view pathname,
                         const RecordImage& request, int64_t now) {
  KEL_TRY(check_area_sizes(request));
  const int64_t s = cur[hw::kEndOfData];
  if (s < kHeaderWords) return CoreError::invalid_data("Invalid end_of_data address");

  // Sizes: H info words, then the body, then the end marker at E.
  const int64_t h = kInfoFixedWords + words_for_bytes(pathname.size());
  int64_t body_words = 0;
  for (const auto& part : request.body) body_words += words_for_bytes(part.size());
  int64_t e;
  if (__builtin_add_overflow(s, h + body_words, &e) || e > (INT64_MAX - 1) / 8) {
    return CoreError::invalid_data("Invalid end_of_data address");
  }

  place.start = s;
  place.end = e;
  Words& info = place.info;
  // The whole info block at once, so that the pathname words append
  // without growing the buffer.
  info.reserve(static_cast<size_t>(h));
  if (request.base_info) {
    info.assign(request.base_info->begin(), request.base_info->end());
  } else {
    info.assign(static_cast<size_t>(kInfoFixedWords), 0);
  }
  info[iw::kInfoFlag] = kInfoFlag;
  info[iw::kStatus] = 1;
  info[iw::kPathnameLength] = static_cast<int64_t>(pathname.size());
  info[iw::kPathnameHash] = pathname_hash(pathname);
  info[iw::kRecordType] = static_cast<int64_t>((uint64_t{1} << 32) | static_cast<uint32_t>(request.record_type));
  info[iw::kStoreTime] = now;
  info[iw::kStoreTime2] = now;
  const InfoAreas& a = request.areas;
  const int64_t body_start = s + h;
  set_area(info, iw::kInternalHeaderAddress, a.internal_header, body_start);
  set_area(info, iw::kHeader2Address, a.header2, body_start);
  set_area(info, iw::kHeader3Address, a.header3, body_start);
  set_area(info, iw::kValues1Address, a.values1, body_start);
  set_area(info, iw::kValues2Address, a.values2, body_start);
  set_area(info, iw::kValues3Address, a.values3, body_start);
  info[iw::kAllocatedLength] = kUnitsPerWord * (h + body_words);
  info[iw::kNumberValues] = a.number_values;
  info[iw::kLogicalNumberValues] = a.logical_number_values;
  append_packed_bytes(info, pathname);
  return ok_status();
}

void append_record_parts(const RecordPlace& place, const RecordImage& request, bool end_marker,
                         std::vector<WritePart>& parts) {
  parts.push_back({place.info.data(), place.info.size() * 8});
  for (const auto& part : request.body) {
    parts.push_back({part.data(), part.size()});
    if (part.size() % 8 != 0) parts.push_back({kZeroPad, 8 - part.size() % 8});
  }
  if (end_marker) parts.push_back({&kEndMarkerWord, 8});
}

Result<int64_t> store_image(NativeFile& file, std::string_view pathname, const RecordImage& request) {
  return store_image(file, pathname, request, current_time_millis());
}

Result<int64_t> store_image(NativeFile& file, std::string_view pathname, const RecordImage& request, int64_t now) {
  const FileHeader& cur = file.header;
  KEL_ASSIGN(RecordPlace place, place_record(cur, pathname, request, now));
  const int64_t s = place.start;

  // Plan the bin entry (reads only). A new bin block would start at E.
  FileHeader next = cur;
  next[hw::kEndOfData] = place.end;
  NewEntry entry{pathname, 1, s, request.record_type, now, place.info[iw::kPathnameHash]};
  KEL_ASSIGN(EntryPlan plan, plan_entry(file.os, cur, next, entry));
  next.add(hw::kRecordCount, 1);
  next[hw::kLastWriteTime] = now;

  // 1. The record's words in one call.
  std::vector<WritePart> parts;
  parts.reserve(2 * request.body.size() + 2);
  append_record_parts(place, request, true, parts);
  KEL_TRY(file.os.write_all_v(s * 8, parts));

  // 2-5, in the order that keeps a crash harmless.
  KEL_TRY(commit_entry(file, plan, next));
  return s;
}

}  // namespace kel
