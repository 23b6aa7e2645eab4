// Reading irregular records: one record whole, its values with their stored
// times (used by the merge of new times into a stored series and by the
// routing of times into blocks, so it sits below both), and the spans of
// records' times without their values (for the windows of a series).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kel/result.h"
#include "kel/series.h"
#include "ops/native_file.h"

namespace kel {

// An irregular record's values and times, from one lookup of its pathname;
// nullopt when not found. Fails with "Record type N is not an irregular
// time series" for any other record.
Result<std::optional<IrregularSeries>> read_ts_irregular(NativeFile& file, std::string_view pathname);

// The span of each record at `pathnames`, in order (kel/series.h), from its
// internal header and times area: one lookup and two area reads a record,
// about a third of a whole read. nullopt for a pathname with no record;
// fails with the first record's error, "Record type N is not an irregular
// time series" for another kind.
Result<std::vector<std::optional<IrregularTimeSpan>>> irregular_spans(NativeFile& file,
                                                                      std::span<const std::string> pathnames);

}  // namespace kel
