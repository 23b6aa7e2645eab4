// Paired data: write_pd, read_pd, pd_retrieve_info.
#include "call.h"
#include "methods.h"

namespace ovikel {

PyObject* m_read_pd(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.read_pd", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) -> PyObject* {
        return finish(f.read_pd(pathname), [](std::optional<kel::PairedData>& pd) {
          if (!pd) return ret_none();
          return ret_tuple(ret_f64_array(std::move(pd->ordinates)), ret_f64_array(std::move(pd->values)));
        });
      },
      param<ArgText>("pathname"));
}

PyObject* m_write_pd(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.write_pd", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, std::vector<double>& ordinates, std::vector<double>& values,
         uint64_t n_curves, std::string_view units_independent, std::string_view units_dependent) -> PyObject* {
        return finish(f.write_pd(pathname, ordinates, values, n_curves, units_independent, units_dependent));
      },
      param<ArgText>("pathname"), param<ArgF64Array>("ordinates"), param<ArgF64Array>("values"),
      param<ArgU64>("n_curves"), param<ArgText>("units_independent"), param<ArgText>("units_dependent"));
}

PyObject* m_pd_retrieve_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.pd_retrieve_info", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) -> PyObject* {
        return finish(f.pd_retrieve_info(pathname), [](std::optional<kel::PairedDataInfo>& info) {
          if (!info) return ret_none();
          return ret_tuple(ret_int(info->n_ordinates), ret_int(info->n_curves), ret_text(info->units_independent),
                           ret_text(info->units_dependent));
        });
      },
      param<ArgText>("pathname"));
}

}  // namespace ovikel
