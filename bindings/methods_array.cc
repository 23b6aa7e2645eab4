// Array records: read_array, write_array.
#include "call.h"

namespace ovikel {

// The lambda's parameters follow params(): the handle's kel::File comes first, then one value for
// each declared parameter, here the pathname as a string_view.
constexpr auto read_array_spec = method<Use::kExclusive>(
    "read_array", "Read an array record. Returns dict with 'int_values', 'float_values', 'double_values'.",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) -> PyObject* {
      return finish(f.read_array(pathname), [](std::optional<kel::ArrayData>& a) {
        // A read that finds no record gives an empty optional, which becomes None rather than an
        // error.
        if (!a) return ret_none();
        // All three keys are always present, each holding a list that may be empty, so a caller
        // can index any of them without checking.
        return ret_dict({
            {"int_values", ret_list(a->int_values, [](int32_t v) { return ret_int(v); })},
            {"float_values", ret_list(a->float_values, [](float v) { return ret_float(v); })},
            {"double_values", ret_list(a->double_values, [](double v) { return ret_float(v); })},
        });
      });
    });
constexpr MethodDef method_read_array = define<read_array_spec>();

// An omitted list is empty; None is refused by the list conversions.
constexpr auto write_array_spec = method<Use::kExclusive>(
    "write_array", "Write an array record.",
    params(param<ArgText>("pathname"), param<ArgI32List>("int_values", {}), param<ArgF32List>("float_values", {}),
           param<ArgF64List>("double_values", {})),
    [](kel::File& f, std::string_view pathname, std::vector<int32_t>& ints, std::vector<float>& singles,
       std::vector<double>& doubles) -> PyObject* {
      // The converted argument vectors are moved into the record, so their contents are not copied
      // again.
      kel::ArrayData arrays{std::move(ints), std::move(singles), std::move(doubles)};
      return finish(f.write_array(pathname, arrays));
    });
constexpr MethodDef method_write_array = define<write_array_spec>();

}  // namespace ovikel
