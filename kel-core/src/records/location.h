// Location records (type 20): coordinates as singles, datum codes and the
// time zone in values1, the supplemental text in header3.
#pragma once

#include "format/record_image.h"
#include "format/record_info.h"
#include "kel/records.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

Result<RecordImage> encode_location(const LocationData& location);

// Decodes any record (the type is not tested); a field whose unit the
// stored block is too short to hold reads as 0.
Result<LocationData> decode_location(OsFile& os, const RecordInfo& info);

}  // namespace kel
