// Invariant: areas are judged in body order (by offset), so that the error
// a writer reports is the one for the first part it would have written.
#include "format/record_image.h"

#include <algorithm>
#include <string>

namespace kel {

Status check_area_sizes(const RecordImage& image) {
  if (image.base_info) return ok_status();
  const InfoAreas& a = image.areas;
  std::array<const AreaRef*, 6> areas = {&a.internal_header, &a.header2, &a.header3,
                                         &a.values1, &a.values2, &a.values3};
  // Body order (a stable insertion sort: six items, no allocation).
  for (size_t i = 1; i < areas.size(); ++i) {
    for (size_t j = i; j > 0 && areas[j]->offset < areas[j - 1]->offset; --j) std::swap(areas[j], areas[j - 1]);
  }
  for (const AreaRef* area : areas) {
    if (area->offset < 0) continue;
    const auto units = static_cast<uint64_t>(area->length);
    if (units > kMaxAreaUnits) {
      return CoreError::invalid_input("Record area too large (" + std::to_string(units) + " int32 units, limit " +
                                      std::to_string(kMaxAreaUnits) + ")");
    }
  }
  return ok_status();
}

}  // namespace kel
