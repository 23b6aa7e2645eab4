// Writes that keep what a series already holds: new values go into the
// stored block records (and new times into a stored irregular record)
// without losing the stored values at other times. Each operation reads,
// merges and stores while it holds the write lock, so writers sharing a
// file, in one process or several, never lose each other's values: for
// every time, the value of the last write to reach the lock is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kel/result.h"
#include "kel/series.h"
#include "ops/native_file.h"

namespace kel {

// Stores `values` at consecutive positions of the regular series at
// `pathname` (its D part is not used; its E part must name an interval),
// from position `position` of the block starting on `block_day` on,
// through as many blocks as the values need. In the first and the last
// block of the write, the values a stored regular record holds at other
// positions are kept (a block the write covers from its first position to
// the stored record's end is replaced); positions between the stored
// values and the new ones, and before the first new value in a block with
// no stored record, read as NaN. The blocks in between are replaced.
// Units and data type are the caller's for every block written.
// Fails, writing nothing, with validate_pathname, "Unknown interval: " and
// the E part, "Values array is empty", "Not the first day of a block: "
// and the day, "Position N is past the end of its block", "The calendar
// ends before the values do" or the error of reading a stored block.
Status merge_ts(NativeFile& file, std::string_view pathname, int32_t block_day, int64_t position,
                std::span<const double> values, std::string_view units, std::string_view data_type);

// Stores the times and values of an irregular series, merged into its
// stored record. `times` are whole seconds from the midnight of day 0
// (31 December 1899); the record's stored times count from the midnight of
// its D part in units of its granularity. The times and values a stored
// irregular record holds at times that are not among `times` are kept,
// and the result is sorted by time (stable: equal new times keep their
// order); when none is kept the new times are stored as given.
//
// With a D part, it names the record (it must be a date, without a time,
// read by block_day).
// Without one, an E part that names a block length (IR-DAY, IR-MONTH,
// IR-YEAR, IR-DECADE, IR-CENTURY) cuts the times into block records, one
// per block, so that a write rewrites only the blocks it touches; a series
// stored earlier as one record keeps its span there (ops/irregular_blocks.h).
// With any other E part, each time goes into the series' irregular record
// (same A, B, C, E and F) with the latest D part on or before its day, or
// into the earliest one for earlier times; a series with no irregular
// record yet gets one named by the day of its earliest time.
//
// The granularity of each record written is `granularity` (> 0), or with 0
// the first of one day, one hour, one minute, one second that divides
// every time's offset from the D part's midnight and keeps every stored
// time within 32 bits. Returns the granularity of the (last) record
// written, or 0 when none fits; nothing is then written. Fails, writing
// nothing, with validate_pathname, "Values or times array is empty",
// "Times and values must have same length", "Not a date: " and the D part,
// or the error of reading a stored record or the catalog.
Result<int32_t> merge_ts_irregular(NativeFile& file, std::string_view pathname, std::span<const int64_t> times,
                                   std::span<const double> values, int32_t granularity, std::string_view units,
                                   std::string_view data_type);

}  // namespace kel
