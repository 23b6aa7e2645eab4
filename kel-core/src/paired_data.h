// Paired data records: ordinates of an independent variable and the values
// of one or more curves, with the units of both variables.
//
// Layout (record type 205 as written; 200..209 read): an internal header of
// G = 6 + ceil(|T| / 4) units -- n, curve count, 1, label bytes (0), 0, four
// spaces, then T = units_independent NUL units_dependent NUL -- then the
// ordinates in values1 and the flat curve values in values2. Type 205 holds
// doubles, the other codes singles. docs/file-format.md has the details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/record.h"
#include "native_file.h"
#include "result.h"

namespace kel {

struct PairedData {
  std::string pathname;
  std::vector<double> ordinates;
  std::vector<double> values;  // all curves, flat, as stored
  std::string units_independent;
  std::string units_dependent;
  int32_t n_ordinates = 0;  // from the internal header, not ordinates.size()
  int32_t n_curves = 0;     // from the internal header
  int32_t record_type = 0;
};

struct PairedDataInfo {
  std::string units_independent;
  int32_t n_ordinates = 0;
  int32_t n_curves = 0;
  std::string units_dependent;
};

// Stores a type 205 record. Nothing relates the lengths to n_curves: they are
// stored as given. Fails, writing nothing, on an invalid pathname, then with
// "Ordinates array is empty", then "Values array is empty".
Status write_pd(NativeFile& file, std::string_view pathname, const std::vector<double>& ordinates,
                const std::vector<double>& values, uint64_t n_curves, std::string_view units_independent,
                std::string_view units_dependent);

// nullopt when the pathname is not found. A record whose type is outside
// 200..209 fails with "Record type N is not paired data" (invalid data).
Result<std::optional<PairedData>> read_pd(NativeFile& file, std::string_view pathname);

// read_pd of the record whose info block the caller has already read
// (`pathname` is the name it was found under).
Result<std::optional<PairedData>> decode_pd(NativeFile& file, const RecordInfo& info, std::string_view pathname);

// The header facts without the arrays; nullopt when not found and also when
// the record is not paired data.
Result<std::optional<PairedDataInfo>> pd_retrieve_info(NativeFile& file, std::string_view pathname);

}  // namespace kel
