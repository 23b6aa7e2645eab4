// Array records: up to three independent arrays under one pathname --
// int32 values in values1, singles in values2, doubles in values3 -- behind
// a one-word internal header holding the kind code: 93 when doubles are
// present, else 92 with singles, else 91. The record type is always 90.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "format/record.h"
#include "native_file.h"
#include "result.h"

namespace kel {

struct ArrayData {
  std::vector<int32_t> int_values;
  std::vector<float> float_values;
  std::vector<double> double_values;
};

// Fails, writing nothing, on an invalid pathname, then "All arrays are
// empty". Each empty array takes no words and leaves its area absent.
Status write_array(NativeFile& file, std::string_view pathname, const ArrayData& arrays);

// nullopt when not found. Decodes the three values areas of any record;
// neither the record type nor the kind code is looked at.
Result<std::optional<ArrayData>> read_array(NativeFile& file, std::string_view pathname);

// read_array of the record whose info block the caller has already read
// (`pathname` is the name it was found under).
Result<std::optional<ArrayData>> decode_array(NativeFile& file, const RecordInfo& info, std::string_view pathname);

}  // namespace kel
