// Array records: read_array, write_array.
#include "call.h"
#include "methods.h"

namespace ovikel {

PyObject* m_read_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.read_array", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) -> PyObject* {
        return finish(f.read_array(pathname), [](std::optional<kel::ArrayData>& a) {
          if (!a) return ret_none();
          return ret_dict({
              {"int_values", ret_list(a->int_values, [](int32_t v) { return ret_int(v); })},
              {"float_values", ret_list(a->float_values, [](float v) { return ret_float(v); })},
              {"double_values", ret_list(a->double_values, [](double v) { return ret_float(v); })},
          });
        });
      },
      param<ArgText>("pathname"));
}

PyObject* m_write_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // An omitted list is empty; None is refused by the list conversions.
  return run_method<Use::kExclusive>(
      "KelFile.write_array", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, std::vector<int32_t>& ints, std::vector<float>& singles,
         std::vector<double>& doubles) -> PyObject* {
        kel::ArrayData arrays{std::move(ints), std::move(singles), std::move(doubles)};
        return finish(f.write_array(pathname, arrays));
      },
      param<ArgText>("pathname"), param<ArgI32List>("int_values", {}), param<ArgF32List>("float_values", {}),
      param<ArgF64List>("double_values", {}));
}

}  // namespace ovikel
