// Paired data records (types 200..209; this system writes 205): ordinates
// in values1, the values of every curve in values2, counts and the two unit
// texts in the internal header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/record_image.h"
#include "format/record_info.h"
#include "kel/records.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// Fails with "Ordinates array is empty", then "Values array is empty". The
// arrays are viewed, not copied. With `curve_labels` (one per curve) the
// record also carries its curve-labels area; without, the record is the
// unlabelled one, byte for byte.
Result<RecordImage> encode_pd(std::span<const double> ordinates, std::span<const double> values, uint64_t n_curves,
                              std::string_view units_independent, std::string_view units_dependent,
                              std::span<const std::string> curve_labels = {});

// Curve labels: UTF-8 texts without U+0000, each at most kMaxCurveLabelBytes
// bytes, one per curve.
constexpr size_t kMaxCurveLabelBytes = 64;
// "N curve labels for M curves", "Curve label N contains U+0000",
// "Curve label N is longer than 64 bytes" (N counted from 1).
Status check_curve_labels(std::span<const std::string> curve_labels, uint64_t n_curves);

// "Record type N is not paired data" for a type outside 200..209.
Result<PairedData> decode_pd(OsFile& os, const RecordInfo& info);

// The counts and units; nullopt for a record that is not paired data.
Result<std::optional<PairedDataInfo>> decode_pd_info(OsFile& os, const RecordInfo& info);

// The curve labels a record carries, in order (empty when it has none):
// the zero-terminated texts of the first `unit 3` bytes of its header2
// area, decoded as UTF-8 with U+FFFD for invalid sequences.
Result<std::vector<std::string>> decode_pd_labels(OsFile& os, const RecordInfo& info);

// True when the record carries curve labels (a labels length in unit 3 of
// its internal header, or a header2 area), which a rewrite would drop.
Result<bool> pd_has_labels(OsFile& os, const RecordInfo& info);

}  // namespace kel
