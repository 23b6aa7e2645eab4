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
// failure before the rename, the rename's included, the old file and
// `file` are unchanged (REAL.tmp may remain; the next squeeze rebuilds
// it). If reopening the rebuilt file fails, `file` is left closed (its
// OsFile not open). Never does `file` keep the placeholder. The caller
// holds the old file's write lock; it ends when the old file is closed,
// after the rename. Nothing is written to the old file before the rename;
// after it the old file, which no name leads to any more, is marked
// (mark_replaced) so that other handles follow the path. A failure after
// the rename (the mark, forcing the folder's entries to the device) is
// returned once `file` holds the rebuilt file: the file was squeezed, but
// the caller learns that the disk failed. A squeeze with nothing to carry
// removes what a squeeze that was killed left beside the file.
Status squeeze(NativeFile& file);

}  // namespace kel
