// Location records: three coordinates (stored in single precision), the
// codes of the coordinate system and of the horizontal and vertical datums,
// a time zone name and a free supplemental text. Record type 20; there is
// no internal header.
//
// Layout: values1 holds U = 12 + ceil(|timezone| / 4) units -- 0 x, 2 y,
// 4 z (single-precision bits), 6 coordinate system, 9 horizontal datum,
// 11 vertical datum, 12.. the time zone bytes -- and header3, when the
// supplemental text is not empty, holds its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/record.h"
#include "native_file.h"
#include "result.h"

namespace kel {

struct LocationData {
  std::string timezone;
  std::string supplemental;
  double x = 0.0;  // kept as double in memory, stored as the nearest single
  double y = 0.0;
  double z = 0.0;
  int32_t coordinate_system = 0;
  int32_t horizontal_datum = 0;
  int32_t vertical_datum = 0;
};

// Every field value is accepted; only the pathname is checked.
Status write_location(NativeFile& file, std::string_view pathname, const LocationData& location);

// nullopt when not found. Decodes any record (the type is not tested); a
// field whose unit the stored block is too short to hold reads as 0.
Result<std::optional<LocationData>> read_location(NativeFile& file, std::string_view pathname);

// read_location of the record whose info block the caller has already read
// (`pathname` is the name it was found under).
Result<std::optional<LocationData>> decode_location(NativeFile& file, const RecordInfo& info, std::string_view pathname);

}  // namespace kel
