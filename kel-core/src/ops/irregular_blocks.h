// Where the times of an irregular series written without a D part go when
// its E part names a block length (kel/series.h, irregular_block_of).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "format/calendar.h"
#include "kel/result.h"
#include "kel/series.h"
#include "ops/native_file.h"

namespace kel {

// The records a write goes to, by the day their times count from, and for
// each time the index of its record.
struct IrregularRouting {
  std::vector<std::pair<int32_t, std::string>> records;  // in day order
  std::vector<size_t> record_of;                           // one per time
};

// Each time (seconds from the midnight of day 0) goes to:
//  * the series' stored record with the latest day on or before the
//    time's day, when that day lies in the time's block (a block record,
//    or a record of an earlier form that starts inside the block), or the
//    time is not after the end of the day of that record's last time (a
//    record of the earlier form, kept as one record: its span is changed in
//    place, so a time is never held by two records);
//  * otherwise the record of its block, named by the block's first day, or
//    by the day after the last time of the record before when that lies
//    later (so that the new record starts after the span of the old one).
// Times before the day of every stored record go to the earliest record
// when it starts in their block or already spans them (an earlier form put
// earlier times there), else to the record of their block. `records` are the series' irregular records by day
// (ops/series_merge.cc). Reads the times of at most the records a time
// might fall in; fails with the error of that read.
Result<IrregularRouting> route_irregular_times(NativeFile& file, const PathnameParts& parts,
                                               const IrregularBlock& block,
                                               const std::map<int32_t, std::string>& records,
                                               std::span<const int64_t> times);

}  // namespace kel
