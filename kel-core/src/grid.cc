// Grid records.
//
// Invariants: the number of values read back is whatever the stored stream
// (or the uncompressed area) yields -- it is compared with neither nx * ny
// nor number_values, and neither sizes an allocation. The compressed length
// in header unit 7 only selects how many of the area's bytes form the
// stream; it is never trusted beyond the bytes actually read.
#include "grid.h"

#include <cstring>
#include <string>

#include "format/bin.h"
#include "format/hash.h"
#include "format/record.h"
#include "store.h"
#include "unit_buffer.h"
#include "zstream.h"

namespace kel {

namespace {

constexpr size_t kHeaderUnits = 20;
constexpr int kCompressionLevel = 6;
constexpr size_t kUnitsTextUnit = 10;
constexpr size_t kUnitsTextBytes = 40;
constexpr size_t kMaxStreamBytes = 0x7fffffff;

namespace unit {
constexpr size_t kGridType = 0;
constexpr size_t kNx = 4;
constexpr size_t kNy = 5;
constexpr size_t kCellSize = 6;
constexpr size_t kCompressedLength = 7;
}  // namespace unit

// Little-endian singles, 4 bytes each; a remainder of 1 to 3 bytes dropped.
std::vector<float> floats_from_bytes(std::span<const unsigned char> bytes) {
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

float float_from_bits(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

Status write_grid(NativeFile& file, std::string_view pathname, int32_t grid_type, int32_t nx, int32_t ny,
                  const std::vector<float>& data, std::string_view data_units, float cell_size) {
  KEL_TRY(validate_pathname(pathname));
  if (data.empty()) return CoreError::invalid_input("Grid data is empty");

  // The values' memory is their little-endian file form (io.h).
  const auto raw = std::as_bytes(std::span<const float>(data));
  KEL_ASSIGN(std::vector<unsigned char> stream,
             zlib_compress({reinterpret_cast<const unsigned char*>(raw.data()), raw.size()}, kCompressionLevel));
  // Unit 7 must read back as a positive signed 32-bit length.
  if (stream.size() > kMaxStreamBytes) {
    return CoreError::invalid_input("Compressed grid too large (" + std::to_string(stream.size()) +
                                    " bytes, limit " + std::to_string(kMaxStreamBytes) + ")");
  }

  UnitBuffer header(kHeaderUnits);
  header.set_signed(unit::kGridType, grid_type);
  header.set_signed(unit::kNx, nx);
  header.set_signed(unit::kNy, ny);
  header.set_float(unit::kCellSize, cell_size);
  header.set(unit::kCompressedLength, static_cast<uint32_t>(stream.size()));
  header.set_text(kUnitsTextUnit, data_units.substr(0, kUnitsTextBytes));

  const auto a = static_cast<int64_t>(data.size());
  StoreRequest req;
  req.record_type = grid_type;
  req.areas.internal_header = {0, static_cast<int64_t>(kHeaderUnits)};
  req.areas.values1 = {static_cast<int64_t>(kHeaderUnits / 2), static_cast<int64_t>(ceil_div(stream.size(), 4))};
  req.areas.number_values = a;
  req.areas.logical_number_values = a;
  req.body = {header.bytes(), as_bytes_of(stream)};
  KEL_TRY(store_record(file, pathname, req));
  return ok_status();
}

Result<std::optional<GridData>> decode_grid(NativeFile& file, const RecordInfo& info, std::string_view /*pathname*/) {
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(file.os, info));
  auto at = [&units](size_t i) { return i < units.size() ? units[i] : 0; };

  GridData g;
  g.record_type = info.record_type();
  g.grid_type = at(unit::kGridType);
  g.nx = at(unit::kNx);
  g.ny = at(unit::kNy);
  g.cell_size = float_from_bits(at(unit::kCellSize));
  const int32_t z = at(unit::kCompressedLength);
  if (units.size() > kUnitsTextUnit) {
    g.data_units = decode_int32_text(std::span<const int32_t>(units).subspan(kUnitsTextUnit));
  }

  // An absent values area (length or address below 1) reads as no bytes.
  KEL_ASSIGN(Bytes stored, read_area(file.os, info, iw::kValues1Address, iw::kValues1Length));
  if (z <= 0) {
    g.data = floats_from_bytes(stored);
  } else if (info.low32(iw::kValues1Length) > 0) {
    // The stream may not reach past the bytes the area holds.
    if (static_cast<uint64_t>(z) > stored.size()) return CoreError::invalid_input("corrupt deflate stream");
    KEL_ASSIGN(std::vector<unsigned char> raw,
               zlib_decompress(std::span<const unsigned char>(stored.data(), static_cast<size_t>(z))));
    g.data = floats_from_bytes(raw);
  }
  return std::optional<GridData>(std::move(g));
}

Result<std::optional<GridData>> read_grid(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_record(file, pathname));
  if (!info) return std::optional<GridData>();
  return decode_grid(file, *info, pathname);
}

}  // namespace kel
