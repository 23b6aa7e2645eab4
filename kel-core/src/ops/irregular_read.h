// Reading one irregular record whole: its values with their stored times.
// Used by the merge of new times into a stored series and by the routing of
// times into blocks, so it sits below both.
#pragma once

#include <optional>
#include <string_view>

#include "kel/result.h"
#include "kel/series.h"
#include "ops/native_file.h"

namespace kel {

// An irregular record's values and times, from one lookup of its pathname;
// nullopt when not found. Fails with "Record type N is not an irregular
// time series" for any other record.
Result<std::optional<IrregularSeries>> read_ts_irregular(NativeFile& file, std::string_view pathname);

}  // namespace kel
