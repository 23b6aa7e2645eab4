// Reading the block records of a window as one plan: the records' info
// addresses are known in advance (ops/planned_lookups.h), so their bytes
// are read in address order through a few large reads (plan_window_reads),
// and each record's doubles are copied from what was read straight into
// the joined values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kel/records.h"
#include "kel/result.h"
#include "kel/source.h"
#include "ops/native_file.h"

namespace kel {

// The byte ranges through which the records whose info blocks lie at
// `addresses` (sorted, unique) are read, in address order: runs of records
// lying close together, each range from the run's first info block to its
// last one plus the run's widest step (room for the last record when the
// records lie one after another, as the blocks of a series written
// together do), none longer than 1 MiB and all together at most 4 MiB.
// Records outside every range are read on their own. This is the one list
// of a window's reads; read_window_records hands it to OsFile::prefetch
// first, so that a remote file fetches what it lacks in one call.
std::vector<ByteRange> plan_window_reads(std::span<const int64_t> addresses);

// What joining a window's records gave.
struct WindowJoin {
  // The values of every record found, joined in the order given; the
  // units, data type and record type of the first record found.
  TimeSeriesData joined;
  // For each record found (an info block there), its index in the
  // addresses given and the number of values it gave.
  std::vector<size_t> found;
  std::vector<int64_t> counts;
};

// Joins the time series records at `addresses` (info addresses, in block
// order, repeats allowed) exactly as reading them one after another does:
// read_ts_record for the first record found, append_ts_values for the
// others; an address without an info block is skipped. The first record
// (in the order given) whose read fails ends the call with its error. The
// handle's scratch buffer holds the planned reads for the call.
Status read_window_records(NativeFile& file, std::span<const int64_t> addresses, WindowJoin& out);

}  // namespace kel
