#include "ops/irregular_read.h"

#include <string>
#include <utility>

#include "ops/lookups.h"
#include "records/timeseries.h"

namespace kel {

Result<std::optional<IrregularSeries>> read_ts_irregular(NativeFile& file, std::string_view pathname) {
  return read_record(file, pathname, [](OsFile& os, const RecordInfo& info) -> Result<IrregularSeries> {
    KEL_ASSIGN(IrregularTimes times, decode_ts_times(os, info));
    KEL_ASSIGN(TimeSeriesData data, decode_ts(os, info));
    IrregularSeries out;
    out.values = std::move(data.values);
    out.times = std::move(times.times);
    out.time_granularity_seconds = times.time_granularity_seconds;
    out.units = std::move(data.units);
    out.data_type = std::move(data.data_type);
    if (out.values.size() != out.times.size()) {
      return CoreError::invalid_data("Irregular record holds " + std::to_string(out.values.size()) +
                                     " values and " + std::to_string(out.times.size()) + " times");
    }
    return out;
  });
}

}  // namespace kel
