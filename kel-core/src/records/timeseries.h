// Time series records: one block of values under one pathname.
//
// A regular series (record type 105) stores one double per interval and no
// times; an irregular series (115) stores a signed 32-bit time beside each
// value, two per word, after the values. Readers accept every code from
// 100 to 119. docs/file-format.md describes the layout word by word.
//
// Internal header (int32 units, two per word, unit 2k in the low half):
//   0      irregular only: the caller's time granularity in seconds
//   5      n - 1          6  n (low 32 bits)
//   7      2              8  2 = double precision (read for codes other
//                            than 105 and 115; below 2 means singles)
//   11     quality element size; above 0 means a quality area exists
//   17     four spaces    18.. units NUL data_type NUL, zero-filled
// Every other unit is 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format/record_image.h"
#include "format/record_info.h"
#include "kel/records.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// A regular series (type 105); the values are viewed, not copied, so they
// must outlive the image. Fails with "Values array is empty".
Result<RecordImage> encode_ts(std::span<const double> values, std::string_view units, std::string_view data_type);
// The same into `image`, which is emptied first and whose buffers are
// reused (a writer encoding many records allocates nothing per record).
// On failure the image is left as it was.
Status encode_ts_into(RecordImage& image, std::span<const double> values, std::string_view units,
                      std::string_view data_type);

// An irregular series (type 115): the times exactly as given, the
// granularity in unit 0. Fails with "Values or times array is empty", then
// "Times and values must have same length".
Result<RecordImage> encode_ts_irregular(std::span<const int32_t> times, std::span<const double> values,
                                        int32_t time_granularity_seconds, std::string_view units,
                                        std::string_view data_type);

// Decodes any time series record (codes 100..119): "Record type N is not a
// time series" otherwise, "Missing internal header", or a read error.
// `pathname` is left empty.
Result<TimeSeriesData> decode_ts(OsFile& os, const RecordInfo& info);

// decode_ts, appending the values to `values` (read straight into that
// buffer when stored as doubles) and filling the other fields of `meta`
// (its values and pathname are left alone); fails like decode_ts.
Status read_ts_record(OsFile& os, const RecordInfo& info, std::vector<double>& values, TimeSeriesData& meta);

// read_ts_record for a caller that wants only the values (the later blocks
// of a window): the same values appended and the same errors, with the
// metadata areas checked but not decoded, and not read at all when they
// lie in the info's window.
Status append_ts_values(OsFile& os, const RecordInfo& info, std::vector<double>& values);

// For a reader that holds the file's bytes from byte `held_offset` in
// `held` (a window's planned reads): the doubles append_ts_values appends
// for the record whose info block words are `info` (fixed and pathname
// words), as a view into `held`, when every area it would read lies there.
// nullopt when append_ts_values would read the file, fail, or widen single
// precision values: the caller then calls it, which gives the same values
// or error as without the view.
std::optional<std::span<const double>> held_ts_values(std::span<const int64_t> info, std::span<const int64_t> held,
                                                      int64_t held_offset);

// The times area of an irregular series (type 115 only: "Record type N is
// not an irregular time series" otherwise) and internal header unit 0.
Result<IrregularTimes> decode_ts_times(OsFile& os, const RecordInfo& info);

// The queries that read only the info block and the internal header; both
// give their empty answer for a record that is not a time series.
Result<TsSizes> decode_ts_sizes(OsFile& os, const RecordInfo& info);
Result<std::optional<TsInfo>> decode_ts_info(OsFile& os, const RecordInfo& info);

}  // namespace kel
