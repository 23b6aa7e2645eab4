// Grid records: nx by ny single-precision values (one flat sequence), a grid
// type code, a cell size and a units text. The values are stored as one
// zlib stream; a record whose internal header gives a compressed length of
// 0 or less holds them uncompressed (written by other software, read here).
//
// Layout: an internal header of 20 units -- 0 grid type, 4 nx, 5 ny, 6 cell
// size (single-precision bits), 7 compressed length in bytes, 10..19 the
// first 40 bytes of the units text -- then the stream in values1, whose
// length is ceil(stream bytes / 4) units. docs/file-format.md has the rest.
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

struct GridData {
  std::string data_units;
  std::vector<float> data;
  int32_t grid_type = 0;
  int32_t nx = 0;
  int32_t ny = 0;
  float cell_size = 0.0f;
  int32_t record_type = 0;  // low 32 bits of info word 4
};

// Compresses the values (zlib, level 6) and stores them under the grid type
// as record type, unvalidated. Nothing checks data.size() against nx * ny.
// Fails, writing nothing, on an invalid pathname, then "Grid data is empty".
Status write_grid(NativeFile& file, std::string_view pathname, int32_t grid_type, int32_t nx, int32_t ny,
                  const std::vector<float>& data, std::string_view data_units, float cell_size);

// nullopt when not found. Any record type is decoded. A damaged stream, a
// wrong check value, a stream cut before its end, or a compressed length
// beyond the bytes of the values area fail with "corrupt deflate stream"
// (invalid input); a grid is never returned partly.
Result<std::optional<GridData>> read_grid(NativeFile& file, std::string_view pathname);

// read_grid of the record whose info block the caller has already read
// (`pathname` is the name it was found under).
Result<std::optional<GridData>> decode_grid(NativeFile& file, const RecordInfo& info, std::string_view pathname);

}  // namespace kel
