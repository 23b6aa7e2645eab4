// Questions about a stored series that are answered without reading its
// values: its sizes, its units and data type, and the date range that its
// bin entry records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_file.h"
#include "result.h"

namespace kel {

struct TsSizes {
  int32_t number_values = 0;          // RecordInfo word 27, low 32 bits
  int32_t quality_element_size = 0;   // internal header unit 11, or 0
};

struct TsInfo {
  std::string units;
  std::string data_type;
};

struct TsDateRange {
  int32_t first_julian = 0;  // bin entry word 6, low half
  int32_t first_sec = 0;     // not stored: always 0
  int32_t last_julian = 0;   // bin entry word 6, high half
  int32_t last_sec = 0;      // not stored: always 0
};

// (0, 0) for a pathname that is not found or not a time series.
Result<TsSizes> ts_get_sizes(NativeFile& file, std::string_view pathname);

// The internal header text split at its first U+0000; nullopt when not
// found or not a time series.
Result<std::optional<TsInfo>> ts_retrieve_info(NativeFile& file, std::string_view pathname);

// From the bin entry alone, whatever the record's type or status; nullopt
// when no entry is found.
Result<std::optional<TsDateRange>> ts_get_date_time_range(NativeFile& file, std::string_view pathname);

}  // namespace kel
