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
  StoreRequest req = series_request(rt::kIrregularTs, header, values);
  // The times area follows the values; store_record pads it to a whole
  // word, which leaves the high half of the last word 0 when n is odd.
  const int64_t values_end = req.areas.values1.offset + static_cast<int64_t>(values.size());
  req.areas.values2 = {values_end, static_cast<int64_t>(times.size())};
  req.body.push_back(std::as_bytes(times));
  KEL_TRY(store_record(file, pathname, req));
  return ok_status();
}

}  // namespace kel
