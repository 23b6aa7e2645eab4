// Record checksums and change detection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_file.h"
#include "result.h"

namespace kel {

using CrcSnapshot = std::vector<std::pair<std::string, uint32_t>>;

// CRC-32 (the zlib/PNG one) of the record's values1 area: exactly
// length * 4 bytes in file order. 0 when the pathname is not found or the
// record has no values1 area.
Result<uint32_t> get_data_crc(NativeFile& file, std::string_view pathname);

// get_data_crc of every catalog entry (records and aliases), in catalog
// order; the first failure ends it.
Result<CrcSnapshot> snapshot_crcs(NativeFile& file);

struct Changes {
  std::vector<std::string> changed;
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

// Compares two snapshots by exact pathname text; a pathname given twice in
// one snapshot counts once, with its last checksum. Each list holds a
// pathname once, in the order it first appears in its snapshot.
Changes what_changed(const CrcSnapshot& before, const CrcSnapshot& after);

}  // namespace kel
