// Time series records: one block of values under one pathname.
//
// A regular series (record type 105) stores one double per interval and no
// times; an irregular series (115) stores a signed 32-bit time beside each
// value. Readers accept every code from 100 to 119. docs/file-format.md
// describes the layout word by word; ts_layout.h names its units.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/record.h"
#include "native_file.h"
#include "result.h"

namespace kel {

// What a time series reader returns.
struct TimeSeriesData {
  std::string pathname;        // as the caller gave it to the reader
  std::vector<double> values;  // widened to double when stored as singles
  // The internal header text: for records of this system the units, a
  // U+0000 and the data type (split_unit_pair separates them).
  std::string units;
  std::string data_type;  // the header3 text; empty for records of this system
  std::optional<std::vector<int32_t>> quality;  // present only when unit 11 > 0
  int32_t record_type = 0;
};

// Stores a regular series (type 105). Fails, writing nothing, on an invalid
// pathname, then with "Values array is empty". The values are written from
// the caller's memory.
Status write_ts(NativeFile& file, std::string_view pathname, std::span<const double> values, std::string_view units,
                std::string_view data_type);

// Stores an irregular series (type 115): the times exactly as given, the
// granularity in internal header unit 0. Fails, writing nothing, on an
// invalid pathname, then "Values or times array is empty", then "Times and
// values must have same length".
Status write_ts_irregular(NativeFile& file, std::string_view pathname, std::span<const int32_t> times,
                          std::span<const double> values, int32_t time_granularity_seconds, std::string_view units,
                          std::string_view data_type);

// Reads any time series record (codes 100..119); nullopt when the pathname
// is not found (it is not validated). Fails with "Record type N is not a
// time series" or "Missing internal header" (invalid data), or with the
// error of a failing area read.
Result<std::optional<TimeSeriesData>> read_ts(NativeFile& file, std::string_view pathname);

// read_ts of the record whose info block the caller has already read
// (`pathname` is the name it was found under).
Result<std::optional<TimeSeriesData>> decode_ts(NativeFile& file, const RecordInfo& info, std::string_view pathname);

}  // namespace kel
