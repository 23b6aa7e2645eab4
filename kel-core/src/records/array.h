// Array records (type 90): int32, float32 and float64 arrays under one
// pathname, each in its own values area, a kind code in the internal header.
#pragma once

#include "format/record_image.h"
#include "format/record_info.h"
#include "kel/records.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// Fails with "All arrays are empty". The arrays are viewed, not copied.
Result<RecordImage> encode_array(const ArrayData& arrays);

// The three values areas of any record; neither the record type nor the
// kind code is looked at.
Result<ArrayData> decode_array(OsFile& os, const RecordInfo& info);

}  // namespace kel
