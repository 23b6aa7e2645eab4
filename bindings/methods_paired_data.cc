// Paired data: write_pd, read_pd, pd_retrieve_info.
#include "call.h"

namespace ovikel {

// ordinates and values come back as float64 arrays made by ret_f64_array from the record's
// vectors, and a missing record gives None.
constexpr auto read_pd_spec = method<Use::kExclusive>(
    "read_pd", "Read paired data. Returns (ordinates, values) numpy arrays or None.",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) -> PyObject* {
      return finish(f.read_pd(pathname), [](std::optional<kel::PairedData>& pd) {
        if (!pd) return ret_none();
        // Both vectors are moved out of pd, which is not used again after the tuple is built.
        return ret_tuple(ret_f64_array(std::move(pd->ordinates)), ret_f64_array(std::move(pd->values)));
      });
    });
constexpr MethodDef method_read_pd = define<read_pd_spec>();

// All six parameters are required. ordinates and values arrive as spans of const double, and this
// binding passes their lengths and n_curves to write_pd without relating them.
constexpr auto write_pd_spec = method<Use::kExclusive>(
    "write_pd", "Write paired data from numpy arrays.",
    params(param<ArgText>("pathname"), param<ArgF64Array>("ordinates"), param<ArgF64Array>("values"),
           param<ArgU64>("n_curves"), param<ArgText>("units_independent"), param<ArgText>("units_dependent")),
    [](kel::File& f, std::string_view pathname, std::span<const double> ordinates, std::span<const double> values,
       uint64_t n_curves, std::string_view units_independent, std::string_view units_dependent) -> PyObject* {
      return finish(f.write_pd(pathname, ordinates, values, n_curves, units_independent, units_dependent));
    });
constexpr MethodDef method_write_pd = define<write_pd_spec>();

// Returns a 4-tuple in the order n_ordinates, n_curves, units_independent, units_dependent, or
// None for a missing record. Unlike read_pd, it reads no data arrays.
constexpr auto pd_retrieve_info_spec = method<Use::kExclusive>(
    "pd_retrieve_info", "Get paired data info. Returns (n_ordinates, n_curves, units_indep, units_dep).",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) -> PyObject* {
      return finish(f.pd_retrieve_info(pathname), [](std::optional<kel::PairedDataInfo>& info) {
        if (!info) return ret_none();
        return ret_tuple(ret_int(info->n_ordinates), ret_int(info->n_curves), ret_text(info->units_independent),
                         ret_text(info->units_dependent));
      });
    });
constexpr MethodDef method_pd_retrieve_info = define<pd_retrieve_info_spec>();

}  // namespace ovikel
