// Read-ahead hints for a file read from a source (OsFile::prefetch): an
// operation that knows which records it is about to read announces them,
// so that the source fetches them in one call instead of one round trip
// per record. Nothing is done for a local file.
//
// Contract: hints only. Nothing is read from the file here, nothing is
// decided from what a hint fetched, and a failed fetch is not reported:
// the reads that follow read what they need, from the cache or the
// source, and fail there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ops/native_file.h"

namespace kel {

// What reading a record's info block reads at once (read_record_info: the
// info block with its pathname, and the internal header of every record
// this system writes).
constexpr uint64_t kRecordHeadBytes = 2048;
// The most announced for one record read whole.
constexpr uint64_t kMaxRecordAheadBytes = uint64_t{1} << 20;

// Announces the heads (kRecordHeadBytes) of the records at the word
// addresses `heads`, and the records at `whole` whole: each up to the
// first of `starts` (word addresses of records or bins, sorted) after it,
// or kMaxRecordAheadBytes when that is farther or there is none. With
// `pathnames`, also the first bin of each one's hash-table slot (what
// looking it up reads).
void announce_records(NativeFile& file, std::span<const int64_t> heads, std::span<const int64_t> whole,
                      std::span<const int64_t> starts, std::span<const std::string> pathnames = {});

}  // namespace kel
