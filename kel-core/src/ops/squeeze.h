// Squeeze: rebuild a file without its dead records.
#pragma once


#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Rebuilds `file` from its catalog (records and aliases,
// in catalog order) into REAL.tmp, forces it to the device, swaps it in
// under REAL and reopens PATH; an empty catalog leaves the file untouched.
// REAL is PATH with its symbolic links resolved, so a link keeps being a
// link and names the rebuilt file; the side files lie beside the real
// file. A file with more than one name (hard links) is refused before
// anything is written: renaming onto one name would leave the others on
// the old file, so they would silently part.
// While the old file is being replaced the handle holds the empty
// placeholder REAL.null. On success `file` holds the rebuilt file. On a
// failure before the swap the old file and `file` are unchanged. If the
// rename fails, `file` is reopened on the old file; if that or reopening
// the rebuilt file fails, `file` is left closed (its OsFile not open).
// Never does `file` keep the placeholder. The caller holds the old file's
// write lock; it ends when the old file is closed, after the rename.
// The old file is marked (mark_replaced) before the rename, and a file
// that cannot be marked is not replaced: the error is returned with the
// old file and `file` unchanged. A failure after the rename (forcing the
// folder's entries to the device) is returned once `file` holds the
// rebuilt file: the file was squeezed, but the caller learns that the disk
// failed.
Status squeeze(NativeFile& file);

}  // namespace kel
