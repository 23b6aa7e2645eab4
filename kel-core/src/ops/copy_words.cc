// A record is one contiguous run of words: the info block, then its areas.
// The run copied is the source's body (the words after the info block up to
// the allocated length); every area that lies inside it keeps its place
// relative to the others. An area that lies elsewhere (only a foreign or
// damaged file has one) is copied separately after the run, so that nothing
// is lost and no address points back into the source file.
#include "ops/copy_words.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/record_image.h"
#include "format/words.h"
#include "ops/store.h"

namespace kel {

namespace {

// The six areas of an info block: its address and length words and the
// StoreRequest field that places it in the copy.
struct AreaWords {
  int address_word;
  int length_word;
  AreaRef InfoAreas::* field;
};

constexpr std::array<AreaWords, 6> kAreas = {{
    {iw::kInternalHeaderAddress, iw::kInternalHeaderLength, &InfoAreas::internal_header},
    {iw::kHeader2Address, iw::kHeader2Length, &InfoAreas::header2},
    {iw::kHeader3Address, iw::kHeader3Length, &InfoAreas::header3},
    {iw::kValues1Address, iw::kValues1Length, &InfoAreas::values1},
    {iw::kValues2Address, iw::kValues2Length, &InfoAreas::values2},
    {iw::kValues3Address, iw::kValues3Length, &InfoAreas::values3},
}};

// Words that `units` int32 units take (units >= 0; no overflow for any value).
int64_t words_for_units(int64_t units) { return units / 2 + units % 2; }

// Word runs as bytes the image owns.
std::vector<std::byte> owned_bytes(const Words& words) {
  std::vector<std::byte> bytes(words.size() * 8);
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

}  // namespace

Status copy_record_words(NativeFile& source, const RecordInfo& info, int64_t info_address, NativeFile& dest,
                         std::string_view pathname) {
  KEL_ASSIGN(RecordImage image, record_words_image(source, info, info_address));
  return write_record(dest, pathname, [&] { return Result<RecordImage>(std::move(image)); });
}

Result<RecordImage> record_words_image(NativeFile& source, const RecordInfo& info, int64_t info_address) {
  const int64_t info_words = static_cast<int64_t>(info.words.size());
  const int64_t body_start = info_address + info_words;
  const int64_t eof_words = source.header[hw::kEndOfData];

  // The body run: up to the allocated length, within the stored data.
  // Every value here comes from the file, so the sums are checked.
  int64_t body_end;
  const int64_t allocated = info.word(iw::kAllocatedLength) > 0 ? info.word(iw::kAllocatedLength) : 0;
  if (__builtin_add_overflow(info_address, words_for_units(allocated), &body_end)) body_end = INT64_MAX;
  if (body_end < body_start) body_end = body_start;
  if (eof_words > body_start && body_end > eof_words) body_end = eof_words;
  if (eof_words <= body_start) body_end = body_start;

  KEL_ASSIGN(Words run, read_words(source.os, body_start, static_cast<uint64_t>(body_end - body_start)));

  // Every info word starts as the source's; the store sets the pathname,
  // status, store time and allocated length, and the areas below. An absent
  // area keeps its stored words (they address nothing).
  RecordImage req;
  req.record_type = info.record_type();
  req.base_info.emplace();
  for (int i = 0; i < kInfoFixedWords; ++i) (*req.base_info)[static_cast<size_t>(i)] = info.word(i);
  req.areas.number_values = info.word(iw::kNumberValues);
  req.areas.logical_number_values = info.word(iw::kLogicalNumberValues);

  std::vector<Words> outside;  // areas copied after the run
  int64_t appended = static_cast<int64_t>(run.size());
  for (const AreaWords& area : kAreas) {
    const int64_t address = info.word(area.address_word);
    const int64_t length_word = info.word(area.length_word);
    const int32_t units = low32(length_word);
    if (address < 1 || units < 1) continue;  // absent
    AreaRef& ref = req.areas.*area.field;
    const int64_t words = words_for_units(units);
    if (address >= body_start && words <= body_end - address) {
      ref.offset = address - body_start;
    } else {
      KEL_ASSIGN(Words copied, read_words(source.os, address, static_cast<uint64_t>(words)));
      ref.offset = appended;
      appended += words;
      outside.push_back(std::move(copied));
    }
    ref.length = length_word;  // the whole word, high half included
  }

  req.add_owned(owned_bytes(run));
  for (const Words& w : outside) req.add_owned(owned_bytes(w));
  return req;
}

}  // namespace kel
