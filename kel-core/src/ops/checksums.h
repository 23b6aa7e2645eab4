// Record checksums and change detection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kel/records.h"
#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// CRC-32 (the zlib/PNG one) of the record's values1 area: exactly
// length * 4 bytes in file order. 0 when the pathname is not found or the
// record has no values1 area.
Result<uint32_t> get_data_crc(NativeFile& file, std::string_view pathname);

// get_data_crc of every catalog entry (records and aliases), in catalog
// order; the first failure ends it.
Result<CrcSnapshot> snapshot_crcs(NativeFile& file);
// The same snapshot, held compactly (CrcTable).
Result<CrcTable> snapshot_crc_table(NativeFile& file);

// what_changed is declared with the public API (kel/file.h).

}  // namespace kel
