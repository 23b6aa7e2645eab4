// Carrying a record into another file word for word.
//
// Used for records whose every part the writers cannot reproduce: an
// irregular series' times and granularity, quality flags, paired-data
// labels, record types no writer knows, and records the writers refuse
// (a series without values, a grid without data, ...). The copy keeps every
// info word and every area word; only the pathname (the destination's),
// the area addresses (moved with the record), the status, the store time
// and the allocated length are set anew.
#pragma once

#include <string_view>

#include "format/record_image.h"
#include "format/record_info.h"
#include "ops/native_file.h"
#include "kel/result.h"

namespace kel {

// Copies the record whose info block `info` lies at `info_address` in
// `source` to the end of `dest`, under `pathname`.
Status copy_record_words(NativeFile& source, const RecordInfo& info, int64_t info_address, NativeFile& dest,
                         std::string_view pathname);

// The image that copy_record_words stores (it owns its words).
Result<RecordImage> record_words_image(NativeFile& source, const RecordInfo& info, int64_t info_address);

}  // namespace kel
