// The deep check of records: every live record read whole by the reader of
// its type.
#pragma once

#include <vector>

#include "kel/records.h"
#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Looks up each catalog entry (status 1 and 2, in catalog order) and
// decodes its record with the reader its info block's record type selects:
// 100-119 time series (and, for 115, the times), 200-209 paired data, 300
// and 310 text, 90-93 array, 20 location, 400-450 grid. Other types have no
// reader; reading their info block is all. Returns the entries whose lookup
// or reader fails, with that error's message; an entry whose lookup finds
// no record is skipped. Fails only as the catalog fails.
Result<std::vector<RecordFailure>> check_records(NativeFile& file);

}  // namespace kel
