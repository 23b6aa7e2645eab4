// Copying records between files, and carrying them into a rebuilt file.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "format/record_image.h"
#include "format/record_info.h"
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
// into `dest` for the squeeze: through its writer when the writer
// reproduces it fully, word for word otherwise (unknown types, records the
// writers refuse). False when nothing was carried: the entry leads to no
// record (an info address below 1, or no info block there), which the
// integrity check reports as damage.
Result<bool> carry_record(NativeFile& source, std::string_view pathname, int64_t info_address, NativeFile& dest);

// Where carried records go. `put` validates `pathname` (validate_pathname),
// then stores the image `encode()` gives, as write_record does.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual Status put(std::string_view pathname, const std::function<Result<RecordImage>()>& encode) = 0;
};

// carry_record for a record whose info block `info` (read at `info_address`,
// the lookup's result for `pathname`) is already in memory, into `sink`.
// Areas that `info`'s window holds are not read again.
// True when carried (always, once `info` is read).
Result<bool> carry_record_info(NativeFile& source, std::string_view pathname, const RecordInfo& info,
                               int64_t info_address, RecordSink& sink);

}  // namespace kel
