// Invariant: each record is read exactly as its Python reader reads it
// (lookup_record, then the decoder of records/), so a record reported here
// is one a caller cannot read, and one not reported reads whole. One
// record's failure never stops the others.
#include "ops/record_check.h"

#include "ops/catalog.h"
#include "ops/lookups.h"
#include "records/array.h"
#include "records/grid.h"
#include "records/location.h"
#include "records/paired_data.h"
#include "records/text.h"
#include "records/timeseries.h"

namespace kel {

namespace {

// Decodes the record of `info` with the readers of its type; the first
// failure is the result.
Status decode_whole(OsFile& os, const RecordInfo& info) {
  const int32_t type = info.record_type();
  if (type >= 100 && type <= 119) {
    KEL_TRY(decode_ts(os, info));
    if (type == 115) KEL_TRY(decode_ts_times(os, info));
  } else if (type >= 200 && type <= 209) {
    KEL_TRY(decode_pd(os, info));
    KEL_TRY(decode_pd_labels(os, info));
  } else if (type == 300 || type == 310) {
    KEL_TRY(decode_text(os, info));
  } else if (type >= 90 && type <= 93) {
    KEL_TRY(decode_array(os, info));
  } else if (type == 20) {
    KEL_TRY(decode_location(os, info));
  } else if (type >= 400 && type <= 450) {
    KEL_TRY(decode_grid(os, info));
  }
  return ok_status();
}

}  // namespace

Result<std::vector<RecordFailure>> check_records(NativeFile& file) {
  KEL_ASSIGN(std::vector<CatalogEntry> entries, catalog(file, std::nullopt));
  std::vector<RecordFailure> failures;
  for (CatalogEntry& e : entries) {
    Result<std::optional<RecordInfo>> info = lookup_record(file, e.pathname);
    Status read = ok_status();
    if (!info.ok()) {
      read = std::move(info).error();
    } else if (*info) {
      read = decode_whole(file.os, **info);
    }
    if (!read.ok()) failures.push_back({std::move(e.pathname), std::move(read).error().message});
  }
  return failures;
}

}  // namespace kel
