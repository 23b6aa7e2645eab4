// Dead space: the part of a file a squeeze would give back.
#pragma once

#include "kel/result.h"
#include "kel/space.h"
#include "ops/native_file.h"

namespace kel {

// One walk over the bin blocks: every entry of status 1 or 2 leads to the
// record at its info address, whose length is its info block's allocated
// length (int32 units, rounded up to words; clamped to the data area). The
// fixed structures count from word 0 to the end of the first bin block,
// every bin block added since (header word 27) and the end marker. The
// caller has caught up with the file (catch_up). Fails like the bin walk
// or a read of an info block.
Result<SpaceUse> space_use(NativeFile& file);

}  // namespace kel
