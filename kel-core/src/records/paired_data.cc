// Paired data records.
//
// Invariant: the internal header's units 0 and 1 keep only the low 32 bits
// of the counts, while number_values keeps the full wrapped 64-bit product
// n_curves * n; readers take n and nc from the header and the arrays from
// the area lengths, never relating the three.
#include "records/paired_data.h"

#include <algorithm>
#include <string>

#include "format/unicode.h"
#include "format/unit_buffer.h"

namespace kel {

namespace {

constexpr size_t kFixedUnits = 6;
constexpr size_t kUnitsTextUnit = 5;  // the four spaces; the texts follow
constexpr uint32_t kFourSpaces = 0x20202020;
constexpr size_t kLabelsLengthUnit = 3;  // byte length of the curve-labels area

bool is_paired_data(int32_t type) { return kind_of(type) == RecordKind::kPairedData; }

// Header units 0 and 1 (0 when the header is too short) and the two unit
// texts, decoded from units 5 on: the four spaces and the outer white space
// disappear in decode_int32_text, the split happens at the first NUL.
struct HeaderFacts {
  int32_t n = 0;
  int32_t nc = 0;
  std::string units_independent;
  std::string units_dependent;
};

HeaderFacts decode_header(const std::vector<int32_t>& units) {
  HeaderFacts f;
  if (units.size() > 0) f.n = units[0];
  if (units.size() > 1) f.nc = units[1];
  if (units.size() >= kFixedUnits) {
    std::string text = decode_int32_text(std::span<const int32_t>(units).subspan(kUnitsTextUnit));
    auto [first, second] = split_unit_pair(text);
    f.units_independent = std::move(first);
    f.units_dependent = std::move(second);
  }
  return f;
}

}  // namespace

Result<RecordImage> encode_pd(std::span<const double> ordinates, std::span<const double> values, uint64_t n_curves,
                              std::string_view units_independent, std::string_view units_dependent,
                              std::span<const std::string> curve_labels) {
  if (ordinates.empty()) return CoreError::invalid_input("Ordinates array is empty");
  if (values.empty()) return CoreError::invalid_input("Values array is empty");
  if (!curve_labels.empty()) KEL_TRY(check_curve_labels(curve_labels, n_curves));

  // The curve-labels area: each label followed by one NUL, packed four
  // bytes to a unit as the unit texts are, zero-filled after its end.
  std::string labels;
  for (const std::string& label : curve_labels) labels.append(label).push_back('\0');

  // T: both texts, each followed by one NUL.
  std::string text;
  text.reserve(units_independent.size() + units_dependent.size() + 2);
  text.append(units_independent).push_back('\0');
  text.append(units_dependent).push_back('\0');

  const size_t g = kFixedUnits + ceil_div(text.size(), 4);
  UnitBuffer header(g);
  header.set(0, static_cast<uint32_t>(ordinates.size()));
  header.set(1, static_cast<uint32_t>(n_curves));
  header.set(2, 1);
  header.set(kLabelsLengthUnit, static_cast<uint32_t>(labels.size()));
  header.set(kUnitsTextUnit, kFourSpaces);
  header.set_text(kFixedUnits, text);

  const int64_t w = static_cast<int64_t>(ceil_div(labels.size(), 8) + ceil_div(g, 2));
  const int64_t n = static_cast<int64_t>(ordinates.size());
  const int64_t m = static_cast<int64_t>(values.size());
  // The product wraps as an unsigned 64-bit number, as the format stores it.
  const auto count = static_cast<int64_t>(n_curves * static_cast<uint64_t>(n));

  RecordImage image;
  image.record_type = rt::kPairedData;
  image.areas.internal_header = {0, static_cast<int64_t>(g)};
  // The labels area, when there is one, follows the internal header; w
  // counts the words of both.
  if (!labels.empty()) image.areas.header2 = {static_cast<int64_t>(ceil_div(g, 2)),
                                              static_cast<int64_t>(ceil_div(labels.size(), 4))};
  image.areas.values1 = {w, 2 * n};
  image.areas.values2 = {w + n, 2 * m};
  image.areas.number_values = count;
  image.areas.logical_number_values = count;
  image.add_owned(std::move(header).take());
  if (!labels.empty()) {
    UnitBuffer area(ceil_div(labels.size(), 4));
    area.set_text(0, labels);
    image.add_owned(std::move(area).take());
  }
  image.add(as_bytes_of(ordinates));
  image.add(as_bytes_of(values));
  return image;
}

Result<PairedData> decode_pd(OsFile& os, const RecordInfo& info) {
  const int32_t t = info.record_type();
  if (!is_paired_data(t)) {
    return CoreError::invalid_data("Record type " + std::to_string(t) + " is not paired data");
  }
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(os, info));
  const bool doubles = t == rt::kPairedData;
  KEL_ASSIGN(std::vector<double> ordinates, read_values(os, info, ValuesArea::kValues1, doubles));
  KEL_ASSIGN(std::vector<double> values, read_values(os, info, ValuesArea::kValues2, doubles));
  HeaderFacts f = decode_header(units);

  PairedData pd;
  pd.ordinates = std::move(ordinates);
  pd.values = std::move(values);
  pd.units_independent = std::move(f.units_independent);
  pd.units_dependent = std::move(f.units_dependent);
  pd.n_ordinates = f.n;
  pd.n_curves = f.nc;
  pd.record_type = t;
  return pd;
}

Result<std::optional<PairedDataInfo>> decode_pd_info(OsFile& os, const RecordInfo& info) {
  if (!is_paired_data(info.record_type())) return std::optional<PairedDataInfo>();
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(os, info));
  HeaderFacts f = decode_header(units);
  return std::optional<PairedDataInfo>(
      PairedDataInfo{std::move(f.units_independent), f.n, f.nc, std::move(f.units_dependent)});
}

Status check_curve_labels(std::span<const std::string> curve_labels, uint64_t n_curves) {
  if (curve_labels.size() != n_curves) {
    return CoreError::invalid_input(std::to_string(curve_labels.size()) + " curve labels for " +
                                    std::to_string(n_curves) + " curves");
  }
  for (size_t i = 0; i < curve_labels.size(); ++i) {
    if (curve_labels[i].find('\0') != std::string::npos) {
      return CoreError::invalid_input("Curve label " + std::to_string(i + 1) + " contains U+0000");
    }
    if (curve_labels[i].size() > kMaxCurveLabelBytes) {
      return CoreError::invalid_input("Curve label " + std::to_string(i + 1) + " is longer than " +
                                      std::to_string(kMaxCurveLabelBytes) + " bytes");
    }
  }
  return ok_status();
}

Result<std::vector<std::string>> decode_pd_labels(OsFile& os, const RecordInfo& info) {
  std::vector<std::string> labels;
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(os, info));
  if (units.size() <= kLabelsLengthUnit || units[kLabelsLengthUnit] <= 0) return labels;
  KEL_ASSIGN(Bytes area, read_area(os, info, iw::kHeader2Address, iw::kHeader2Length));
  // The labels length may claim more than the area holds: the area wins.
  const size_t length = std::min(area.size(), static_cast<size_t>(units[kLabelsLengthUnit]));
  const std::string_view bytes(reinterpret_cast<const char*>(area.data()), length);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    labels.push_back(utf8_lossy(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return labels;
}

Result<bool> pd_has_labels(OsFile& os, const RecordInfo& info) {
  if (info.word(iw::kHeader2Address) >= 1 && info.low32(iw::kHeader2Length) >= 1) return true;
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(os, info));
  return units.size() > 3 && units[3] != 0;
}

}  // namespace kel
