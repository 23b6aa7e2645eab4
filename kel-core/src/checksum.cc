// Checksums cover the values1 area only, so rewriting a record with the same
// values but other texts or headers leaves its checksum unchanged.
#include "checksum.h"

#include <zlib.h>

#include <unordered_map>

#include "format/bin.h"
#include "format/io.h"
#include "format/record.h"

namespace kel {

namespace {
// Feeds zlib at most 2^30 bytes per call, since its length parameter is a uInt; a 3 GiB area takes
// three calls whose results chain through `crc`.
uint32_t crc32_of(const Bytes& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const unsigned char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {  // zlib takes lengths as uInt
    const uInt n = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = crc32(crc, p, n);
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}
}  // namespace

Result<uint32_t> get_data_crc(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_record(file, pathname));
  if (!info) return uint32_t{0};
  // Only the values1 area is hashed, so records that differ only in texts or headers get the same
  // checksum.
  KEL_ASSIGN(Bytes bytes, read_area(file.os, *info, iw::kValues1Address, iw::kValues1Length));
  // An empty area returns 0, the same value as a missing pathname.
  if (bytes.empty()) return uint32_t{0};
  return crc32_of(bytes);
}

Result<CrcSnapshot> snapshot_crcs(NativeFile& file) {
  KEL_ASSIGN(std::vector<BinEntry> entries, list_bin_entries(file));
  CrcSnapshot out;
  for (const BinEntry& e : entries) {
    // Entries of any other status, such as deleted ones or removed aliases, are skipped.
    if (e.status != status::kRecord && e.status != status::kAlias) continue;
    KEL_ASSIGN(uint32_t crc, get_data_crc(file, e.pathname));
    out.emplace_back(e.pathname, crc);
  }
  return out;
}

namespace {
// Last checksum per pathname, with the pathnames in first-seen order.
struct LastByName {
  // Keys view the snapshot's strings, so the snapshot must outlive this object.
  std::unordered_map<std::string_view, uint32_t> crc;
  std::vector<std::string_view> order;

  explicit LastByName(const CrcSnapshot& snapshot) {
    crc.reserve(snapshot.size());
    for (const auto& [name, value] : snapshot) {
      // A repeated name overwrites its checksum but keeps its first position:
      // {("A",1),("B",2),("A",3)} gives order A,B with A→3.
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
  // Walking `after`'s order puts the added and changed lists in the order their names first appear
  // there.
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
