// Time series methods: single records, series across blocks and the
// queries. Values arrive as a copy of the caller's array and leave as an
// array that owns the core's buffer.
#include "call.h"
#include "methods.h"

namespace ovikel {

namespace {
PyObject* values_or_none(std::optional<kel::TimeSeriesData>& ts) {
  return ts ? ret_f64_array(std::move(ts->values)) : ret_none();
}
}  // namespace

PyObject* m_read_ts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.read_ts", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) { return finish(f.read_ts(pathname), values_or_none); },
      param<ArgText>("pathname"));
}

PyObject* m_write_ts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.write_ts", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, std::vector<double>& values, std::string_view units,
         std::string_view data_type) { return finish(f.write_ts(pathname, values, units, data_type)); },
      param<ArgText>("pathname"), param<ArgF64Array>("values"), param<ArgText>("units"),
      param<ArgText>("data_type"));
}

PyObject* m_write_ts_irregular(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.write_ts_irregular", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, std::vector<int32_t>& times, std::vector<double>& values,
         int32_t granularity, std::string_view units, std::string_view data_type) {
        return finish(f.write_ts_irregular(pathname, times, values, granularity, units, data_type));
      },
      param<ArgText>("pathname"), param<ArgI32Array>("times"), param<ArgF64Array>("values"),
      param<ArgI32>("time_granularity_seconds"), param<ArgText>("units"), param<ArgText>("data_type"));
}

PyObject* m_read_ts_window(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.read_ts_window", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, std::string_view start_date, std::string_view end_date) {
        return finish(f.read_ts_window(pathname, start_date, end_date), values_or_none);
      },
      param<ArgText>("pathname"), param<ArgText>("start_date"), param<ArgText>("end_date"));
}

PyObject* m_write_ts_multi(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.write_ts_multi", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, std::vector<double>& values, std::string_view start_date,
         int32_t interval_seconds, std::string_view units, std::string_view data_type) {
        return finish(f.write_ts_multi(pathname, values, start_date, interval_seconds, units, data_type));
      },
      param<ArgText>("pathname"), param<ArgF64Array>("values"), param<ArgText>("start_date"),
      param<ArgI32>("interval_seconds"), param<ArgText>("units"), param<ArgText>("data_type"));
}

PyObject* m_ts_get_sizes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.ts_get_sizes", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) {
        return finish(f.ts_get_sizes(pathname), [](kel::TsSizes& s) {
          return ret_tuple(ret_int(s.number_values), ret_int(s.quality_element_size));
        });
      },
      param<ArgText>("pathname"));
}

PyObject* m_ts_retrieve_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.ts_retrieve_info", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) {
        return finish(f.ts_retrieve_info(pathname), [](std::optional<kel::TsInfo>& info) {
          return info ? ret_tuple(ret_text(info->units), ret_text(info->data_type)) : ret_none();
        });
      },
      param<ArgText>("pathname"));
}

PyObject* m_ts_get_date_time_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.ts_get_date_time_range", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) {
        return finish(f.ts_get_date_time_range(pathname), [](std::optional<kel::TsDateRange>& r) {
          return r ? ret_tuple(ret_int(r->first_julian), ret_int(r->first_sec), ret_int(r->last_julian),
                               ret_int(r->last_sec))
                   : ret_none();
        });
      },
      param<ArgText>("pathname"));
}

}  // namespace ovikel
