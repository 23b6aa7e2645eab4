// Time series methods: single records, series across blocks and the
// queries. Values arrive as a copy of the caller's array and leave as an
// array that owns the core's buffer.
#include "call.h"

namespace ovikel {

namespace {
// Shared converter for read_ts and read_ts_window: a result with no record gives None, otherwise
// the values vector is moved out of the result into the returned array, which is why the optional
// is taken by non-const reference.
PyObject* values_or_none(std::optional<kel::TimeSeriesData>& ts) {
  return ts ? ret_f64_array(std::move(ts->values)) : ret_none();
}
}  // namespace

// The Python argument names and their order come from params, and the lambda receives them in that
// order after the file; finish gets the core's result together with the converter that builds the
// Python value.
constexpr auto read_ts_spec = method<Use::kExclusive>(
    "read_ts", "Read time series values as numpy array. Returns None if not found.",
    params(param<ArgText>("pathname")),
    [](kel::File& f, std::string_view pathname) { return finish(f.read_ts(pathname), values_or_none); });
constexpr MethodDef method_read_ts = define<read_ts_spec>();

// Like write_text, the writers hand finish the core's result alone, with no converter.
constexpr auto write_ts_spec = method<Use::kExclusive>(
    "write_ts", "Write regular time series from a numpy array.",
    params(param<ArgText>("pathname"), param<ArgF64Array>("values"), param<ArgText>("units"),
           param<ArgText>("data_type")),
    [](kel::File& f, std::string_view pathname, std::span<const double> values, std::string_view units,
       std::string_view data_type) { return finish(f.write_ts(pathname, values, units, data_type)); });
constexpr MethodDef method_write_ts = define<write_ts_spec>();

constexpr auto write_ts_irregular_spec = method<Use::kExclusive>(
    "write_ts_irregular", "Write irregular time series with explicit time offsets.",
    params(param<ArgText>("pathname"), param<ArgI32Array>("times"), param<ArgF64Array>("values"),
           param<ArgI32>("time_granularity_seconds"), param<ArgText>("units"), param<ArgText>("data_type")),
    [](kel::File& f, std::string_view pathname, std::span<const int32_t> times, std::span<const double> values,
       int32_t granularity, std::string_view units, std::string_view data_type) {
      // The keyword callers use is time_granularity_seconds, from params, though the lambda calls
      // it granularity; times and values come as two separate arrays and reach the core in that
      // order.
      return finish(f.write_ts_irregular(pathname, times, values, granularity, units, data_type));
    });
constexpr MethodDef method_write_ts_irregular = define<write_ts_irregular_spec>();

constexpr auto read_ts_window_spec = method<Use::kExclusive>(
    "read_ts_window", "Read time series across multiple blocks with time window filtering.",
    params(param<ArgText>("pathname"), param<ArgText>("start_date"), param<ArgText>("end_date")),
    [](kel::File& f, std::string_view pathname, std::string_view start_date, std::string_view end_date) {
      // The two dates stay text here and go to the core unparsed; when the core returns no data,
      // values_or_none turns it into None.
      return finish(f.read_ts_window(pathname, start_date, end_date), values_or_none);
    });
constexpr MethodDef method_read_ts_window = define<read_ts_window_spec>();

constexpr auto write_ts_multi_spec = method<Use::kExclusive>(
    "write_ts_multi", "Write time series spanning multiple blocks.",
    params(param<ArgText>("pathname"), param<ArgF64Array>("values"), param<ArgText>("start_date"),
           param<ArgI32>("interval_seconds"), param<ArgText>("units"), param<ArgText>("data_type")),
    [](kel::File& f, std::string_view pathname, std::span<const double> values, std::string_view start_date,
       int32_t interval_seconds, std::string_view units, std::string_view data_type) {
      // start_date comes as text and interval_seconds as an int32, in the same order as the Python
      // arguments.
      return finish(f.write_ts_multi(pathname, values, start_date, interval_seconds, units, data_type));
    });
constexpr MethodDef method_write_ts_multi = define<write_ts_multi_spec>();

constexpr auto ts_get_sizes_spec = method<Use::kExclusive>(
    "ts_get_sizes", "Get time series sizes for pre-allocation. Returns (number_values, quality_element_size).",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) {
      // The sizes come back as a plain TsSizes, not an optional, so this converter has no None
      // case, unlike the info and range queries below.
      return finish(f.ts_get_sizes(pathname), [](kel::TsSizes& s) {
        return ret_tuple(ret_int(s.number_values), ret_int(s.quality_element_size));
      });
    });
constexpr MethodDef method_ts_get_sizes = define<ts_get_sizes_spec>();

constexpr auto ts_retrieve_info_spec = method<Use::kExclusive>(
    "ts_retrieve_info", "Get time series info (units, type) without reading values.",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) {
      return finish(f.ts_retrieve_info(pathname), [](std::optional<kel::TsInfo>& info) {
        // A record the core does not find gives None; otherwise a (units, data_type) pair.
        return info ? ret_tuple(ret_text(info->units), ret_text(info->data_type)) : ret_none();
      });
    });
constexpr MethodDef method_ts_retrieve_info = define<ts_retrieve_info_spec>();

constexpr auto ts_get_date_time_range_spec = method<Use::kExclusive>(
    "ts_get_date_time_range",
    "Get time series date range. Returns (first_julian, first_sec, last_julian, last_sec).",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) {
      return finish(f.ts_get_date_time_range(pathname), [](std::optional<kel::TsDateRange>& r) {
        // The tuple order, first day and seconds and then last day and seconds, is the one the
        // docstring gives callers.
        return r ? ret_tuple(ret_int(r->first_julian), ret_int(r->first_sec), ret_int(r->last_julian),
                             ret_int(r->last_sec))
                 : ret_none();
      });
    });
constexpr MethodDef method_ts_get_date_time_range = define<ts_get_date_time_range_spec>();

}  // namespace ovikel
