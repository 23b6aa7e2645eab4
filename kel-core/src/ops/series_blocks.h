// Series across blocks: a long regular series stored as one record per
// calendar block, the records differing only in the D part of their
// pathname, which holds the block's first day (01JAN2020).
//
// The E part names the interval and decides the block length: minutes and
// hours give monthly blocks, days and weeks yearly blocks, months decade
// blocks and years century blocks; any other name gives monthly blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kel/records.h"
#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Parts A..F: all leading and trailing slashes removed, the rest split at
// each slash, the first six pieces kept (missing ones empty). A pathname
// with an empty A part therefore shifts its parts down by one; writer and
// reader split alike, so they still meet.
using PathnameParts = std::array<std::string_view, 6>;
PathnameParts pathname_parts(std::string_view pathname);

// /A/B/C/<block_date_text(first_day)>/E/F/
std::string block_pathname(const PathnameParts& parts, int32_t first_day);

// Block length in months for an E part (matched after full upper-casing):
// 1, 12, 120 or 1200; nullopt for a name outside the table.
std::optional<int32_t> e_part_interval(std::string_view e_part);
// e_part_interval, or 1 month for an unknown name.
int32_t block_months(std::string_view e_part);

// Number of values of `interval_seconds` (> 0) that fit from a block's first
// day to the next block's first day, counted from the first day even for a
// block the series starts inside. Kept in 64 bits: a century of seconds does
// not fit in 32. Never negative (wrapped calendars at the ends of the day
// range give 0).
int64_t block_capacity(int32_t first_day, int32_t months, int32_t interval_seconds);

// Cuts `values` into block records written with write_ts. Fails, writing
// nothing, on an invalid pathname, "Values array is empty" or "Invalid start
// date". Succeeds without writing when interval_seconds <= 0; values that
// are left when the block starts run out are not stored. A failing block
// write ends the call; earlier blocks stay written.
Status write_ts_multi(NativeFile& file, std::string_view pathname, std::span<const double> values,
                      std::string_view start_date, int32_t interval_seconds, std::string_view units,
                      std::string_view data_type);

// Joins the values of every block record whose start lies in the window
// (whole blocks: values are not filtered by date). nullopt when no block
// contributed a value. Fails with "Invalid date" or the error of a block
// read. The result's units, data type and record type are those of the
// first block found; its quality is absent. The caller has just caught up
// (catch_up): the lookups use the handle's header as the one on disk.
Result<std::optional<TimeSeriesData>> read_ts_window(NativeFile& file, std::string_view pathname,
                                                     std::string_view start_date, std::string_view end_date);

}  // namespace kel
