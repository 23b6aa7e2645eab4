// Announcing the bins of a file read from a source before a walk over its
// bin blocks: the blocks lie wherever the file had grown when each was
// added, so a walk that read them one by one would pay a round trip per
// block. The hash table (read with the header on open) names the first bin
// of every slot's chain; the bins it names are fetched in one call of the
// source, each with the word after it (the link of a block's last bin).
//
// Contract: a hint only. Nothing is done for a local file (no read at all);
// a failure is not reported: the walk reads what it needs and fails there.
#pragma once

#include "format/header.h"
#include "os/os_file.h"

namespace kel {

void announce_slot_bins(OsFile& os, const FileHeader& header);

}  // namespace kel
