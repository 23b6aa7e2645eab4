// Location records.
//
// Invariants: the time zone is stored whole (no fixed field, no terminator
// when its length is a multiple of 4) and read back with its outer white
// space trimmed; the supplemental text keeps its white space and loses only
// trailing NULs. The units 1, 3, 5, 7, 8 and 10 are reserved and written 0.
#include "records/location.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "format/unit_buffer.h"
#include "kel/single.h"

namespace kel {

namespace {

constexpr size_t kFixedUnits = 12;

namespace unit {
constexpr size_t kX = 0;
constexpr size_t kY = 2;
constexpr size_t kZ = 4;
constexpr size_t kCoordinateSystem = 6;
constexpr size_t kHorizontalDatum = 9;
constexpr size_t kVerticalDatum = 11;
constexpr size_t kTimezone = 12;
}  // namespace unit


}  // namespace

Result<RecordImage> encode_location(const LocationData& loc) {
  const size_t u = kFixedUnits + ceil_div(loc.timezone.size(), 4);
  UnitBuffer values(u);
  values.set_float(unit::kX, nearest_single(loc.x));
  values.set_float(unit::kY, nearest_single(loc.y));
  values.set_float(unit::kZ, nearest_single(loc.z));
  values.set_signed(unit::kCoordinateSystem, loc.coordinate_system);
  values.set_signed(unit::kHorizontalDatum, loc.horizontal_datum);
  values.set_signed(unit::kVerticalDatum, loc.vertical_datum);
  values.set_text(unit::kTimezone, loc.timezone);

  const auto v = static_cast<int64_t>(ceil_div(u, 2));
  const size_t g = loc.supplemental.size();
  RecordImage req;
  req.record_type = rt::kLocation;
  req.areas.values1 = {0, static_cast<int64_t>(u)};
  req.add_owned(std::move(values).take());
  if (g > 0) {
    req.areas.header3 = {v, static_cast<int64_t>(ceil_div(g, 4))};
    req.add(as_bytes_of(std::string_view(loc.supplemental)));
  }
  return req;
}

Result<LocationData> decode_location(OsFile& os, const RecordInfo& info) {
  LocationData loc;
  // Without a values block nothing else is read, the supplemental text
  // included.
  if (info.low32(iw::kValues1Length) <= 0) return loc;

  KEL_ASSIGN(Bytes bytes, read_area(os, info, iw::kValues1Address, iw::kValues1Length));
  std::vector<int32_t> units(bytes.size() / 4);
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 4);
  const size_t k = units.size();
  auto single = [&units](size_t i) {
    float f;
    std::memcpy(&f, &units[i], 4);
    return static_cast<double>(f);
  };
  // A coordinate counts only with its reserved partner unit present.
  if (k >= unit::kX + 2) loc.x = single(unit::kX);
  if (k >= unit::kY + 2) loc.y = single(unit::kY);
  if (k >= unit::kZ + 2) loc.z = single(unit::kZ);
  if (k > unit::kCoordinateSystem) loc.coordinate_system = units[unit::kCoordinateSystem];
  if (k > unit::kHorizontalDatum) loc.horizontal_datum = units[unit::kHorizontalDatum];
  if (k > unit::kVerticalDatum) loc.vertical_datum = units[unit::kVerticalDatum];
  if (k > unit::kTimezone) {
    loc.timezone = decode_int32_text(std::span<const int32_t>(units).subspan(unit::kTimezone));
  }
  KEL_ASSIGN(loc.supplemental, decode_area_text(os, info));
  return loc;
}

}  // namespace kel
