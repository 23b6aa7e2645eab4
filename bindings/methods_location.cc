// Location records: read_location, write_location.
#include "call.h"

namespace ovikel {

// The keys match write_location's parameter names one for one. A dict read here can therefore be
// passed back as keyword arguments to write the same location again.
constexpr auto read_location_spec = method<Use::kExclusive>(
    "read_location", "Read location data. Returns dict or None.", params(param<ArgText>("pathname")),
    [](kel::File& f, std::string_view pathname) -> PyObject* {
      return finish(f.read_location(pathname), [](std::optional<kel::LocationData>& loc) {
        if (!loc) return ret_none();
        return ret_dict({
            {"x", ret_float(loc->x)},
            {"y", ret_float(loc->y)},
            {"z", ret_float(loc->z)},
            {"coordinate_system", ret_int(loc->coordinate_system)},
            {"horizontal_datum", ret_int(loc->horizontal_datum)},
            {"vertical_datum", ret_int(loc->vertical_datum)},
            {"timezone", ret_text(loc->timezone)},
            {"supplemental", ret_text(loc->supplemental)},
        });
      });
    });
constexpr MethodDef method_read_location = define<read_location_spec>();

// Every parameter except pathname is optional. An omitted one is written as 0, 0.0 or an empty
// text.
constexpr auto write_location_spec = method<Use::kExclusive>(
    "write_location", "Write location data.",
    params(param<ArgText>("pathname"), param<ArgF64>("x", 0.0), param<ArgF64>("y", 0.0), param<ArgF64>("z", 0.0),
           param<ArgI32>("coordinate_system", 0), param<ArgI32>("horizontal_datum", 0),
           param<ArgI32>("vertical_datum", 0), param<ArgText>("timezone", ""), param<ArgText>("supplemental", "")),
    [](kel::File& f, std::string_view pathname, double x, double y, double z, int32_t coordinate_system,
       int32_t horizontal_datum, int32_t vertical_datum, std::string_view timezone,
       std::string_view supplemental) -> PyObject* {
      // The record is filled field by field. The two text views are turned into std::string values
      // as they are stored, and the numbers are copied as they are.
      kel::LocationData loc;
      loc.timezone = std::string(timezone);
      loc.supplemental = std::string(supplemental);
      loc.x = x;
      loc.y = y;
      loc.z = z;
      loc.coordinate_system = coordinate_system;
      loc.horizontal_datum = horizontal_datum;
      loc.vertical_datum = vertical_datum;
      return finish(f.write_location(pathname, loc));
    });
constexpr MethodDef method_write_location = define<write_location_spec>();

}  // namespace ovikel
