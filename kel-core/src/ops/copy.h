// Copying records between files, and carrying them into a rebuilt file.
#pragma once

#include <cstdint>
#include <string_view>

#include "ops/native_file.h"
#include "kel/result.h"

namespace kel {

// Copies the record found under `pathname` in `source` to the end of `dest`
// under the same pathname. The record type selects the reader and writer:
// 20 location, 90-93 array, 100-119 time series, 200-209 paired data,
// 300/310 text, 400-450 grid; any other type is not copied (false). A
// record is not copied when it is not found, or when a series has no
// values, paired data no ordinates, a grid no data. A record with parts the
// writers cannot store (an irregular series' times, quality flags,
// paired-data labels) is copied word for word instead, so nothing is lost.
Result<bool> copy_record(NativeFile& source, std::string_view pathname, NativeFile& dest);

// copy_record for every catalog entry (records and aliases) in catalog
// order; returns how many were copied. The first failure ends it.
Result<uint64_t> copy_file(NativeFile& source, NativeFile& dest);

// Carries the record whose lookup under `pathname` gave `info_address`
// (0: none) into `dest` for the squeeze: through its writer when the writer
// reproduces it fully, word for word otherwise (unknown types, records the
// writers refuse). Only an entry that leads to no record at all is skipped.
Status carry_record(NativeFile& source, std::string_view pathname, int64_t info_address, NativeFile& dest);

}  // namespace kel
