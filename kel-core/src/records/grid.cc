// Grid records.
//
// Invariants: the number of values read back is whatever the stored stream
// (or the uncompressed area) yields -- it is compared with neither nx * ny
// nor number_values, and neither sizes an allocation. The compressed length
// in header unit 7 only selects how many of the area's bytes form the
// stream; it is never trusted beyond the bytes actually read.
#include "records/grid.h"

#include <cstring>
#include <string>

#include "format/unit_buffer.h"
#include "format/zstream.h"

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

Result<RecordImage> encode_grid(int32_t grid_type, int32_t nx, int32_t ny, std::span<const float> data,
                                std::string_view data_units, float cell_size) {
  if (data.empty()) return CoreError::invalid_input("Grid data is empty");

  // The values' memory is their little-endian file form (format/words.h).
  const auto raw = std::as_bytes(data);
  KEL_ASSIGN(std::vector<std::byte> stream,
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
  const auto stream_units = static_cast<int64_t>(ceil_div(stream.size(), 4));
  header.set_text(kUnitsTextUnit, data_units.substr(0, kUnitsTextBytes));

  const auto a = static_cast<int64_t>(data.size());
  RecordImage image;
  image.record_type = grid_type;
  image.areas.internal_header = {0, static_cast<int64_t>(kHeaderUnits)};
  image.areas.values1 = {static_cast<int64_t>(kHeaderUnits / 2), stream_units};
  image.areas.number_values = a;
  image.areas.logical_number_values = a;
  image.add_owned(std::move(header).take());
  image.add_owned(std::move(stream));
  return image;
}

Result<GridData> decode_grid(OsFile& os, const RecordInfo& info) {
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(os, info));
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
  KEL_ASSIGN(Bytes stored, read_area(os, info, iw::kValues1Address, iw::kValues1Length));
  if (z <= 0) {
    g.data = floats_from_bytes(stored);
  } else if (info.low32(iw::kValues1Length) > 0) {
    // The stream may not reach past the bytes the area holds.
    if (static_cast<uint64_t>(z) > stored.size()) return CoreError::invalid_input("corrupt deflate stream");
    const std::span<const unsigned char> stream(stored.data(), static_cast<size_t>(z));
    // nx * ny values are expected; that size is tried in one call when the
    // stream could yield it, and decides nothing else (zlib_decompress_exact).
    const uint64_t expected = g.nx > 0 && g.ny > 0 ? uint64_t{4} * static_cast<uint64_t>(g.nx) *
                                                        static_cast<uint64_t>(g.ny)
                                                  : 0;
    if (expected > 0 && expected <= max_inflated_size(stream.size())) {
      std::vector<float> values(static_cast<size_t>(expected / 4));
      const std::span<unsigned char> out(reinterpret_cast<unsigned char*>(values.data()),
                                         static_cast<size_t>(expected));
      if (zlib_decompress_exact(stream, out)) {
        g.data = std::move(values);
        return g;
      }
    }
    KEL_ASSIGN(std::vector<unsigned char> raw, zlib_decompress(stream));
    g.data = floats_from_bytes(raw);
  }
  return g;
}

}  // namespace kel
