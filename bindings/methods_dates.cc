// The static date conversions: date texts and day numbers ("KEL Julian
// dates"). They take no handle and never fail for a bad date text.
#include "call.h"
#include "kel/dates.h"

namespace ovikel {

namespace {
PyObject* ymd_tuple(const kel::Ymd& d) { return ret_tuple(ret_int(d.year), ret_int(d.month), ret_int(d.day)); }
}  // namespace

constexpr auto date_to_julian_spec = method<Use::kStatic>(
    "date_to_julian", "Convert a date string to KEL Julian date.", params(param<ArgText>("date")),
    [](std::string_view date) { return ret_int(kel::date_to_julian(date)); });
constexpr MethodDef method_date_to_julian = define<date_to_julian_spec>();

constexpr auto julian_to_ymd_spec = method<Use::kStatic>(
    "julian_to_ymd", "Convert KEL Julian date to (year, month, day).", params(param<ArgI32>("julian")),
    [](int32_t julian) { return ymd_tuple(kel::julian_to_ymd(julian)); });
constexpr MethodDef method_julian_to_ymd = define<julian_to_ymd_spec>();

constexpr auto parse_date_spec = method<Use::kStatic>(
    "parse_date", "Parse a date string to (year, month, day). Returns None if invalid.",
    params(param<ArgText>("date")), [](std::string_view date) {
      const std::optional<kel::Ymd> d = kel::parse_date(date);
      return d ? ymd_tuple(*d) : ret_none();
    });
constexpr MethodDef method_parse_date = define<parse_date_spec>();

}  // namespace ovikel
