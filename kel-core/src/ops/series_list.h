// The condensed listing: the time series records of a file grouped by
// series, from one catalog walk and one read of each record's info (the
// first and last record of a regular series and every irregular record are
// read whole).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "kel/records.h"
#include "kel/result.h"
#include "kel/series.h"
#include "ops/native_file.h"

namespace kel {

// The series among the live entries matching `filter` (all when absent)
// whose pathnames are six parts between seven slashes and whose records
// are time series (types 100..119), sorted by series pathname (byte
// order). Fails with the catalog walk's errors or a record's read error.
// The caller has caught up. With `entries`, the same walk also hands back
// every entry matching `filter` (the series' records, records of the other
// kinds, aliases), in catalog order.
Result<std::vector<SeriesSummary>> series_list(NativeFile& file, std::optional<std::string_view> filter,
                                               std::vector<CatalogEntry>* entries = nullptr);

}  // namespace kel
