// Reading many records of a file at once, in address order through large
// windows, instead of a few reads per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "format/record_info.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// Reads the records whose info blocks lie at `addresses` (sorted, unique)
// through windows of up to `window_bytes` that cover runs of them, and
// returns the info block of each one that a window holds whole, its
// window holding the record's bytes from its info block on, as far as its
// allocated length and the window reach. `ends` gives for each address a
// word that the record does not pass (the next record's address, or end
// of data): windows read no further for it. An address that is missing
// from the result (a window that ends inside its info block, an address
// outside [100, end), no info flag ...) is for the caller to read with
// read_record_info, which gives the same answer or error as for a single
// record. A failed read is returned.
Result<std::unordered_map<int64_t, RecordInfo>> read_record_windows(OsFile& os, std::span<const int64_t> addresses,
                                                                    std::span<const int64_t> ends,
                                                                    size_t window_bytes);

}  // namespace kel
