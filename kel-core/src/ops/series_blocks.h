// Series across blocks: a long regular series stored as one record per
// calendar block, the records differing only in the D part of their
// pathname, which holds the block's first day (01JAN2020).
//
// The E part names the interval and decides the block length
// (format/calendar.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "format/calendar.h"
#include "kel/records.h"
#include "kel/result.h"
#include "kel/series.h"
#include "ops/native_file.h"
#include "ops/store.h"

namespace kel {

// One run of block records (their pathnames, images and the images'
// buffers) and the store's buffers: kept by the handle so that
// write_ts_multi, call after call, allocates nothing per block once they
// have grown to size (at most 256 records' info blocks and internal
// headers, a few hundred KiB).
struct SeriesRunBuffers {
  std::vector<PendingRecord> run;
  StoreScratch store;
};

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

// The blocks of the series at `pathname` (its D part is not used) whose
// starts block_start_days lists for first_day..last_day, read as
// read_ts_window reads them (whole blocks, joined in block order), with
// each found block's first day and number of values. nullopt when no value
// was found. Same errors and
// same caught-up caller as read_ts_window.
Result<std::optional<SeriesBlocks>> read_ts_blocks(NativeFile& file, std::string_view pathname, int32_t first_day,
                                                   int32_t last_day);

}  // namespace kel
