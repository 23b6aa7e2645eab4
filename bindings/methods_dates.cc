// The static date conversions: date texts and day numbers ("KEL Julian
// dates"). They take no handle and never fail for a bad date text.
#include "call.h"
#include "kel/dates.h"
#include "methods.h"

namespace ovikel {

namespace {
PyObject* ymd_tuple(const kel::Ymd& d) { return ret_tuple(ret_int(d.year), ret_int(d.month), ret_int(d.day)); }
}  // namespace

PyObject* m_date_to_julian(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kStatic>(
      "KelFile.date_to_julian", self, args, nargs, kwnames,
      [](std::string_view date) { return ret_int(kel::date_to_julian(date)); }, param<ArgText>("date"));
}

PyObject* m_julian_to_ymd(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kStatic>(
      "KelFile.julian_to_ymd", self, args, nargs, kwnames,
      [](int32_t julian) { return ymd_tuple(kel::julian_to_ymd(julian)); }, param<ArgI32>("julian"));
}

PyObject* m_parse_date(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kStatic>(
      "KelFile.parse_date", self, args, nargs, kwnames,
      [](std::string_view date) {
        const std::optional<kel::Ymd> d = kel::parse_date(date);
        return d ? ymd_tuple(*d) : ret_none();
      },
      param<ArgText>("date"));
}

}  // namespace ovikel
