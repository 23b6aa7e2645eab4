// Grid records (types 400..450; the grid type is the record type): a
// 20-unit internal header and the float32 values as one zlib stream.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "format/record_image.h"
#include "format/record_info.h"
#include "kel/records.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// Compresses the values (zlib level 6). Fails with "Grid data is empty" or
// "Compressed grid too large (...)".
Result<RecordImage> encode_grid(int32_t grid_type, int32_t nx, int32_t ny, std::span<const float> data,
                                std::string_view data_units, float cell_size);

// Any record type is decoded. A damaged stream fails whole with "corrupt
// deflate stream"; the number of values is what the stream yields.
Result<GridData> decode_grid(OsFile& os, const RecordInfo& info);

}  // namespace kel
