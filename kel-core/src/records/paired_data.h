// Paired data records (types 200..209; this system writes 205): ordinates
// in values1, the values of every curve in values2, counts and the two unit
// texts in the internal header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "format/record_image.h"
#include "format/record_info.h"
#include "kel/records.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// Fails with "Ordinates array is empty", then "Values array is empty". The
// arrays are viewed, not copied.
Result<RecordImage> encode_pd(std::span<const double> ordinates, std::span<const double> values, uint64_t n_curves,
                              std::string_view units_independent, std::string_view units_dependent);

// "Record type N is not paired data" for a type outside 200..209.
Result<PairedData> decode_pd(OsFile& os, const RecordInfo& info);

// The counts and units; nullopt for a record that is not paired data.
Result<std::optional<PairedDataInfo>> decode_pd_info(OsFile& os, const RecordInfo& info);

// True when the record carries curve labels (a labels length in unit 3 of
// its internal header, or a header2 area), which a rewrite would drop.
Result<bool> pd_has_labels(OsFile& os, const RecordInfo& info);

}  // namespace kel
