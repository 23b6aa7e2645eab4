// Paired data records.
//
// Invariant: the internal header's units 0 and 1 keep only the low 32 bits
// of the counts, while number_values keeps the full wrapped 64-bit product
// n_curves * n; readers take n and nc from the header and the arrays from
// the area lengths, never relating the three.
#include "paired_data.h"

#include "format/bin.h"
#include "format/hash.h"
#include "format/record.h"
#include "store.h"
#include "unit_buffer.h"

namespace kel {

namespace {

constexpr size_t kFixedUnits = 6;
constexpr size_t kUnitsTextUnit = 5;  // the four spaces; the texts follow
constexpr uint32_t kFourSpaces = 0x20202020;

bool is_paired_data(int32_t type) { return type >= 200 && type <= 209; }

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

Status write_pd(NativeFile& file, std::string_view pathname, const std::vector<double>& ordinates,
                const std::vector<double>& values, uint64_t n_curves, std::string_view units_independent,
                std::string_view units_dependent) {
  KEL_TRY(validate_pathname(pathname));
  if (ordinates.empty()) return CoreError::invalid_input("Ordinates array is empty");
  if (values.empty()) return CoreError::invalid_input("Values array is empty");

  // T: both texts, each followed by one NUL.
  std::string text;
  text.reserve(units_independent.size() + units_dependent.size() + 2);
  text.append(units_independent).push_back('\0');
  text.append(units_dependent).push_back('\0');

  const size_t g = kFixedUnits + ceil_div(text.size(), 4);
  KEL_TRY(check_area_units(g));
  KEL_TRY(check_area_units(2 * static_cast<uint64_t>(ordinates.size())));
  KEL_TRY(check_area_units(2 * static_cast<uint64_t>(values.size())));
  UnitBuffer header(g);
  header.set(0, static_cast<uint32_t>(ordinates.size()));
  header.set(1, static_cast<uint32_t>(n_curves));
  header.set(2, 1);
  // Unit 3: byte length of a curve-labels area; this writer has none.
  header.set(kUnitsTextUnit, kFourSpaces);
  header.set_text(kFixedUnits, text);

  const int64_t w = static_cast<int64_t>(ceil_div(g, 2));
  const int64_t n = static_cast<int64_t>(ordinates.size());
  const int64_t m = static_cast<int64_t>(values.size());
  // The product wraps as an unsigned 64-bit number, as the format stores it.
  const auto count = static_cast<int64_t>(n_curves * static_cast<uint64_t>(n));

  StoreRequest req;
  req.record_type = rt::kPairedData;
  req.areas.internal_header = {0, static_cast<int64_t>(g)};
  req.areas.values1 = {w, 2 * n};
  req.areas.values2 = {w + n, 2 * m};
  req.areas.number_values = count;
  req.areas.logical_number_values = count;
  req.body = {header.bytes(), as_bytes_of(ordinates), as_bytes_of(values)};
  KEL_TRY(store_record(file, pathname, req));
  return ok_status();
}

Result<std::optional<PairedData>> decode_pd(NativeFile& file, const RecordInfo& info, std::string_view pathname) {
  const int32_t t = info.record_type();
  if (!is_paired_data(t)) {
    return CoreError::invalid_data("Record type " + std::to_string(t) + " is not paired data");
  }
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(file.os, info));
  const bool doubles = t == rt::kPairedData;
  KEL_ASSIGN(std::vector<double> ordinates, read_values(file.os, info, ValuesArea::kValues1, doubles));
  KEL_ASSIGN(std::vector<double> values, read_values(file.os, info, ValuesArea::kValues2, doubles));
  HeaderFacts f = decode_header(units);

  PairedData pd;
  pd.pathname = std::string(pathname);
  pd.ordinates = std::move(ordinates);
  pd.values = std::move(values);
  pd.units_independent = std::move(f.units_independent);
  pd.units_dependent = std::move(f.units_dependent);
  pd.n_ordinates = f.n;
  pd.n_curves = f.nc;
  pd.record_type = t;
  return std::optional<PairedData>(std::move(pd));
}

Result<std::optional<PairedData>> read_pd(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_record(file, pathname));
  if (!info) return std::optional<PairedData>();
  return decode_pd(file, *info, pathname);
}

Result<std::optional<PairedDataInfo>> pd_retrieve_info(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_record(file, pathname));
  if (!info || !is_paired_data(info->record_type())) return std::optional<PairedDataInfo>();
  KEL_ASSIGN(std::vector<int32_t> units, read_internal_header(file.os, *info));
  HeaderFacts f = decode_header(units);
  return std::optional<PairedDataInfo>(
      PairedDataInfo{std::move(f.units_independent), f.n, f.nc, std::move(f.units_dependent)});
}

}  // namespace kel
