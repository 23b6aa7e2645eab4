// The parts of a time series record that its writers and readers share:
// the internal header's units and the decoding of one record.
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
#include <span>
#include <string_view>
#include <vector>

#include "format/record.h"
#include "native_file.h"
#include "result.h"
#include "store.h"
#include "timeseries.h"
#include "unit_buffer.h"

namespace kel {

namespace tsu {
constexpr size_t kGranularity = 0;
constexpr size_t kLastIndex = 5;
constexpr size_t kCount = 6;
constexpr size_t kUnit7 = 7;
constexpr size_t kValueSize = 8;
constexpr size_t kQualitySize = 11;
constexpr size_t kSpaces = 17;
constexpr size_t kText = 18;
}  // namespace tsu

inline bool is_time_series(int32_t record_type) { return record_type >= 100 && record_type <= 119; }

// The internal header of a series of n values: 18 + ceil((U + T + 2) / 4)
// units, unit 0 left 0 (the irregular writer sets it).
UnitBuffer build_ts_header(uint64_t n, std::string_view units, std::string_view data_type);

// The store request of a series record of `record_type`: `header` (which
// must outlive the request) as its internal header, then `values`, one
// double per word, with the value counts set. The irregular writer adds its
// times area after the values.
StoreRequest series_request(int32_t record_type, const UnitBuffer& header, std::span<const double> values);

// Decodes the time series record `info` (whose type the caller has checked
// to be 100..119), appending its values to `values` (read straight into
// that buffer when stored as doubles) and filling the other fields of
// `meta` (its values and pathname are left alone). Fails with "Missing
// internal header" or the error of a failing read.
Status read_ts_record(NativeFile& file, const RecordInfo& info, std::vector<double>& values, TimeSeriesData& meta);

// "Record type N is not a time series".
CoreError not_a_time_series(int32_t record_type);

}  // namespace kel
