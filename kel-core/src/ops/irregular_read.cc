/*
 * Decodes irregular records found by pathname through read_record, which does the lookup and hands
 * the callback the file and the record's info. read_ts_irregular decodes the times and then the
 * values. irregular_spans decodes only the times and the text fields of each pathname in turn.
 */
#include "ops/irregular_read.h"

#include <algorithm>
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
    // Values and times must pair one to one, so a record with unequal counts is an error rather
    // than a result.
    if (out.values.size() != out.times.size()) {
      return CoreError::invalid_data("Irregular record holds " + std::to_string(out.values.size()) +
                                     " values and " + std::to_string(out.times.size()) + " times");
    }
    return out;
  });
}

Result<std::vector<std::optional<IrregularTimeSpan>>> irregular_spans(NativeFile& file,
                                                                      std::span<const std::string> pathnames) {
  std::vector<std::optional<IrregularTimeSpan>> out;
  out.reserve(pathnames.size());
  // The first failing read ends the loop through KEL_ASSIGN, and its error becomes the result; a
  // missing record adds nullopt.
  for (const std::string& pathname : pathnames) {
    KEL_ASSIGN(std::optional<IrregularTimeSpan> span,
               read_record(file, pathname, [](OsFile& os, const RecordInfo& info) -> Result<IrregularTimeSpan> {
                 KEL_ASSIGN(IrregularTimes times, decode_ts_times(os, info));
                 KEL_ASSIGN(std::optional<TsInfo> texts, decode_ts_info(os, info));
                 IrregularTimeSpan got;
                 // The texts may be absent; units and data type then keep their defaults.
                 if (texts) {
                   got.units = std::move(texts->units);
                   got.data_type = std::move(texts->data_type);
                 }
                 got.count = static_cast<int64_t>(times.times.size());
                 got.time_granularity_seconds = times.time_granularity_seconds;
                 // first and last stay raw, in granularity units, and keep their defaults when the
                 // record holds no times.
                 if (!times.times.empty()) {
                   const auto [lo, hi] = std::minmax_element(times.times.begin(), times.times.end());
                   got.first = *lo;
                   got.last = *hi;
                 }
                 return got;
               }));
    out.push_back(std::move(span));
  }
  return out;
}

}  // namespace kel
