// Checksums cover the values1 area only, so rewriting a record with the same
// values but other texts or headers leaves its checksum unchanged.
//
// snapshot_crcs gives, entry by entry, exactly what get_data_crc gives for
// the entry's pathname, but looks the pathnames up together
// (format/bin_batch.h), so each slot and bin is read once per snapshot
// rather than once per entry; then it reads each record in catalog order,
// so the first failure in catalog order is the one returned.
#include "ops/checksums.h"

#include "kel/file.h"
#include "format/zstream.h"
#include "ops/store.h"


#include <unordered_map>

#include "format/bins.h"
#include "format/bin_batch.h"
#include "format/words.h"
#include "format/record_info.h"

namespace kel {

namespace {

// The checksum of the record whose info block an entry names, read the way
// find_record and read_area read it: 0 for an address below 1, a block
// without the info flag or an absent values1 area.
Result<uint32_t> crc_of_record_by_parts(NativeFile& file, int64_t info_address) {
  if (info_address < 1) return uint32_t{0};
  KEL_ASSIGN(std::optional<RecordInfo> info, read_record_info(file.os, info_address));
  if (!info) return uint32_t{0};
  KEL_ASSIGN(Bytes bytes, read_area(file.os, *info, iw::kValues1Address, iw::kValues1Length));
  if (bytes.empty()) return uint32_t{0};
  return crc32_of(bytes);
}

// Bytes read at once from an info block: a small record's values1 area
// usually lies inside them, which saves a second read.
constexpr size_t kRecordWindow = 2048;

// crc_of_record_by_parts with one read for a small record. Whenever the
// window does not settle the result exactly as the two reads would (a
// short or failed read, an info block longer than the window, an area
// outside it), the two reads are made instead. The block is decoded by the
// same functions read_record_info uses.
Result<uint32_t> crc_of_record(NativeFile& file, int64_t info_address) {
  if (info_address < 1) return uint32_t{0};
  const int64_t offset = word_to_byte_offset(info_address);
  if (offset < 0) return crc_of_record_by_parts(file, info_address);
  int64_t window[kRecordWindow / 8];
  auto got = file.os.read_up_to(offset, window, sizeof window);
  if (!got.ok() || *got < static_cast<size_t>(kInfoFixedWords) * 8) return crc_of_record_by_parts(file, info_address);
  const std::span<const int64_t> words(window, *got / 8);
  if (!has_info_flag(words[iw::kInfoFlag])) return uint32_t{0};
  const uint64_t info_words = info_block_words(words);
  if (info_words > words.size()) return crc_of_record_by_parts(file, info_address);
  const RecordInfo info = parse_record_info(words.first(info_words));
  const int64_t address = info.word(iw::kValues1Address);
  const int32_t units = info.low32(iw::kValues1Length);
  if (address < 1 || units < 1) return uint32_t{0};
  const int64_t start = word_to_byte_offset(address);
  const uint64_t length = static_cast<uint64_t>(units) * 4;
  if (start < offset || static_cast<uint64_t>(start - offset) > *got ||
      length > *got - static_cast<uint64_t>(start - offset)) {
    return crc_of_record_by_parts(file, info_address);
  }
  return crc32_of({reinterpret_cast<const unsigned char*>(window) + (start - offset), static_cast<size_t>(length)});
}

}  // namespace

Result<uint32_t> get_data_crc(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, lookup_entry(file, pathname));
  if (!entry) return uint32_t{0};
  return crc_of_record(file, entry->info_address);
}

Result<CrcSnapshot> snapshot_crcs(NativeFile& file) {
  KEL_ASSIGN(std::vector<BinEntry> entries, list_bin_entries(file.os, file.header));
  std::erase_if(entries, [](const BinEntry& e) { return e.status != status::kRecord && e.status != status::kAlias; });
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const BinEntry& e : entries) names.push_back(e.pathname);
  InfoAddresses found = find_info_addresses(file.os, file.header, names);

  CrcSnapshot out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto error = found.errors.find(i); error != found.errors.end()) return std::move(error->second);
    KEL_ASSIGN(uint32_t crc, crc_of_record(file, found.address[i]));
    out.emplace_back(std::move(entries[i].pathname), crc);
  }
  return out;
}

namespace {
// Last checksum per pathname, with the pathnames in first-seen order.
struct LastByName {
  std::unordered_map<std::string_view, uint32_t> crc;
  std::vector<std::string_view> order;

  explicit LastByName(const CrcSnapshot& snapshot) {
    crc.reserve(snapshot.size());
    for (const auto& [name, value] : snapshot) {
      auto [it, inserted] = crc.insert_or_assign(name, value);
      if (inserted) order.push_back(name);
    }
  }
};
}  // namespace

Changes what_changed(const CrcSnapshot& before, const CrcSnapshot& after) {
  const LastByName b(before);
  const LastByName a(after);
  Changes out;
  for (std::string_view name : a.order) {
    auto it = b.crc.find(name);
    if (it == b.crc.end()) {
      out.added.emplace_back(name);
    } else if (it->second != a.crc.at(name)) {
      out.changed.emplace_back(name);
    }
  }
  for (std::string_view name : b.order) {
    if (!a.crc.contains(name)) out.removed.emplace_back(name);
  }
  return out;
}

}  // namespace kel
