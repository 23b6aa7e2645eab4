// Squeeze: rebuild a file without its dead records.
#pragma once

#include <memory>

#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Rebuilds the file held in `slot` from its catalog (records and aliases,
// in catalog order) into PATH.tmp, forces it to the device, swaps it in
// under PATH and reopens it; an empty catalog leaves the file untouched.
// While the old file is being replaced the handle holds the empty
// placeholder PATH.null. On success `slot` holds the rebuilt file. On a
// failure before the swap the old file and `slot` are unchanged. If the
// rename fails, `slot` is reopened on the old file; if that or reopening
// the rebuilt file fails, `slot` is left empty (closed). Never does `slot`
// keep the placeholder.
Status squeeze(std::unique_ptr<NativeFile>& slot);

}  // namespace kel
