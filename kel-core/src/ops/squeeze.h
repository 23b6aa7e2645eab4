// Squeeze: rebuild a file without its dead records.
#pragma once


#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Rebuilds `file` from its catalog (records and aliases,
// in catalog order) into PATH.tmp, forces it to the device, swaps it in
// under PATH and reopens it; an empty catalog leaves the file untouched.
// While the old file is being replaced the handle holds the empty
// placeholder PATH.null. On success `file` holds the rebuilt file. On a
// failure before the swap the old file and `file` are unchanged. If the
// rename fails, `file` is reopened on the old file; if that or reopening
// the rebuilt file fails, `file` is left closed (its OsFile not open).
// Never does `file` keep the placeholder. The caller holds the old file's
// write lock; it ends when the old file is closed, after the rename.
Status squeeze(NativeFile& file);

}  // namespace kel
