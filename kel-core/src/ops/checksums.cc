// Checksums cover the values1 area only, so rewriting a record with the same
// values but other texts or headers leaves its checksum unchanged.
//
// snapshot_crcs gives, entry by entry, exactly what get_data_crc gives for
// the entry's pathname, but looks the pathnames up together
// (format/bin_batch.h), so each slot and bin is read once per snapshot
// rather than once per entry; then it reads each record in catalog order,
// so the first failure in catalog order is the one returned.
#include "ops/checksums.h"

#include <unordered_map>

#include "format/bin_batch.h"
#include "format/bins.h"
#include "format/record_info.h"
#include "format/words.h"
#include "format/zstream.h"
#include "kel/file.h"
#include "ops/store.h"

namespace kel {

namespace {

// The checksum of the record whose info block an entry names, read the way
// find_record and read_area read it: 0 for an address below 1, a block
// without the info flag or an absent values1 area. A small record's values
// come with its info block, in one read.
Result<uint32_t> crc_of_record(NativeFile& file, int64_t info_address) {
  if (info_address < 1) return uint32_t{0};
  KEL_ASSIGN(std::optional<RecordInfo> info, read_record_info(file.os, info_address));
  if (!info) return uint32_t{0};
  KEL_ASSIGN(Bytes bytes, read_area(file.os, *info, iw::kValues1Address, iw::kValues1Length));
  if (bytes.empty()) return uint32_t{0};
  return crc32_of(bytes);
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
