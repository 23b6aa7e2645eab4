// Location records: read_location, write_location.
#include "call.h"
#include "methods.h"

namespace ovikel {

PyObject* m_read_location(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.read_location", self, args, nargs, kwnames,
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
      },
      param<ArgText>("pathname"));
}

PyObject* m_write_location(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.write_location", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, double x, double y, double z, int32_t coordinate_system,
         int32_t horizontal_datum, int32_t vertical_datum, std::string_view timezone,
         std::string_view supplemental) -> PyObject* {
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
      },
      param<ArgText>("pathname"), param<ArgF64>("x", 0.0), param<ArgF64>("y", 0.0), param<ArgF64>("z", 0.0),
      param<ArgI32>("coordinate_system", 0), param<ArgI32>("horizontal_datum", 0),
      param<ArgI32>("vertical_datum", 0), param<ArgText>("timezone", ""), param<ArgText>("supplemental", ""));
}

}  // namespace ovikel
