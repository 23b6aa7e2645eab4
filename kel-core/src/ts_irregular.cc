// Irregular time series records (type 115): the regular layout plus a
// times area of one signed 32-bit time per value, two per word, after the
// values. Nothing in the system interprets the times or the granularity;
// they are stored exactly as given.
#include "format/hash.h"
#include "store.h"
#include "timeseries.h"
#include "ts_layout.h"

namespace kel {

Status write_ts_irregular(NativeFile& file, std::string_view pathname, std::span<const int32_t> times,
                          std::span<const double> values, int32_t time_granularity_seconds, std::string_view units,
                          std::string_view data_type) {
  KEL_TRY(validate_pathname(pathname));
  if (values.empty() || times.empty()) return CoreError::invalid_input("Values or times array is empty");
  if (values.size() != times.size()) return CoreError::invalid_input("Times and values must have same length");
  KEL_TRY(check_area_units(2 * static_cast<uint64_t>(values.size())));

  UnitBuffer header = build_ts_header(values.size(), units, data_type);
  header.set_signed(tsu::kGranularity, time_granularity_seconds);
  const auto m = static_cast<int64_t>(header.units());
  const auto w = static_cast<int64_t>(ceil_div(header.units(), 2));
  const auto n = static_cast<int64_t>(values.size());

  StoreRequest req;
  req.record_type = rt::kIrregularTs;
  req.areas.internal_header = {0, m};
  req.areas.values1 = {w, 2 * n};
  req.areas.values2 = {w + n, n};
  req.areas.number_values = n;
  req.areas.logical_number_values = n;
  // The times part is padded to a whole word by store_record, which leaves
  // the high half of the last word 0 when n is odd.
  req.body = {header.bytes(), std::as_bytes(values), std::as_bytes(times)};
  KEL_TRY(store_record(file, pathname, req));
  return ok_status();
}

}  // namespace kel
