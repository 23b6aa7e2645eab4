// Regular time series records and the shared time series reader.
//
// Invariants: a record is handed to store_record as two body parts, the
// internal header and the caller's values, so the values go from the
// caller's memory to the file without another copy. On reading, doubles
// are read straight into the result buffer after the area has been checked
// to lie inside the file, so a damaged length word cannot make us allocate.
#include "timeseries.h"

#include <cstring>

#include "format/bin.h"
#include "format/hash.h"
#include "format/io.h"
#include "store.h"
#include "ts_layout.h"

namespace kel {

namespace {

constexpr uint32_t kFourSpaces = 0x20202020;

// Values1 in double or single precision, appended to `out`.
Status append_values1(OsFile& os, const RecordInfo& info, bool doubles, std::vector<double>& out) {
  const int64_t address = info.word(iw::kValues1Address);
  const int32_t units = info.low32(iw::kValues1Length);
  if (address < 1 || units < 1) return ok_status();  // an absent area holds no values
  if (!doubles) {
    KEL_ASSIGN(std::vector<double> widened, read_values(os, info, ValuesArea::kValues1, false));
    out.insert(out.end(), widened.begin(), widened.end());
    return ok_status();
  }
  const uint64_t bytes = static_cast<uint64_t>(units) * 4;
  const int64_t offset = word_to_byte_offset(address);
  if (offset < 0) return CoreError::unexpected_end();
  KEL_TRY(os.check_readable(offset, bytes));
  const size_t count = static_cast<size_t>(bytes / 8);  // a trailing 4-byte remainder is ignored
  if (count == 0) return ok_status();
  const size_t at = out.size();
  out.resize(at + count);
  return os.read_exact(offset, out.data() + at, count * 8);
}

// The quality flags, read only when unit 11 says a quality area exists.
Result<std::optional<std::vector<int32_t>>> read_quality(OsFile& os, const RecordInfo& info,
                                                          const std::vector<int32_t>& header) {
  using Flags = std::optional<std::vector<int32_t>>;
  if (header.size() <= tsu::kQualitySize || header[tsu::kQualitySize] <= 0) return Flags();
  if (info.low32(iw::kValues3Length) < 1) return Flags();
  KEL_ASSIGN(Bytes raw, read_area(os, info, iw::kValues3Address, iw::kValues3Length));
  std::vector<int32_t> flags(raw.size() / 4);
  for (size_t i = 0; i < flags.size(); ++i) flags[i] = static_cast<int32_t>(load_le32(&raw[i * 4]));
  return Flags(std::move(flags));
}

}  // namespace

UnitBuffer build_ts_header(uint64_t n, std::string_view units, std::string_view data_type) {
  std::string text;
  text.reserve(units.size() + data_type.size() + 2);
  text.append(units).push_back('\0');
  text.append(data_type).push_back('\0');

  UnitBuffer header(tsu::kText + ceil_div(text.size(), 4));
  // The counts keep their low 32 bits, as the format's units are 32 bits.
  header.set(tsu::kLastIndex, static_cast<uint32_t>(n - 1));
  header.set(tsu::kCount, static_cast<uint32_t>(n));
  header.set(tsu::kUnit7, 2);
  header.set(tsu::kValueSize, 2);
  header.set(tsu::kSpaces, kFourSpaces);
  header.set_text(tsu::kText, text);
  return header;
}

CoreError not_a_time_series(int32_t record_type) {
  return CoreError::invalid_data("Record type " + std::to_string(record_type) + " is not a time series");
}

StoreRequest series_request(int32_t record_type, const UnitBuffer& header, std::span<const double> values) {
  const auto m = static_cast<int64_t>(header.units());
  const auto w = static_cast<int64_t>(ceil_div(header.units(), 2));
  const auto n = static_cast<int64_t>(values.size());
  StoreRequest req;
  req.record_type = record_type;
  req.areas.internal_header = {0, m};
  req.areas.values1 = {w, 2 * n};
  req.areas.number_values = n;
  req.areas.logical_number_values = n;
  req.body = {header.bytes(), std::as_bytes(values)};
  return req;
}

Status write_ts(NativeFile& file, std::string_view pathname, std::span<const double> values, std::string_view units,
                std::string_view data_type) {
  KEL_TRY(validate_pathname(pathname));
  if (values.empty()) return CoreError::invalid_input("Values array is empty");
  KEL_TRY(check_area_units(2 * static_cast<uint64_t>(values.size())));

  const UnitBuffer header = build_ts_header(values.size(), units, data_type);
  KEL_TRY(store_record(file, pathname, series_request(rt::kRegularTs, header, values)));
  return ok_status();
}

Status read_ts_record(NativeFile& file, const RecordInfo& info, std::vector<double>& values, TimeSeriesData& meta) {
  const int32_t t = info.record_type();
  KEL_ASSIGN(std::vector<int32_t> header, read_internal_header(file.os, info));
  if (header.empty()) return CoreError::invalid_data("Missing internal header");

  const bool doubles = t == rt::kRegularTs || t == rt::kIrregularTs ||
                       (header.size() > tsu::kValueSize && header[tsu::kValueSize] >= 2);
  KEL_TRY(append_values1(file.os, info, doubles, values));
  KEL_ASSIGN(meta.quality, read_quality(file.os, info, header));
  meta.units.clear();
  if (header.size() > tsu::kText) {
    meta.units = decode_int32_text(std::span<const int32_t>(header).subspan(tsu::kSpaces));
  }
  KEL_ASSIGN(meta.data_type, decode_area_text(file.os, info));
  meta.record_type = t;
  return ok_status();
}

Result<std::optional<TimeSeriesData>> decode_ts(NativeFile& file, const RecordInfo& info, std::string_view pathname) {
  if (!is_time_series(info.record_type())) return not_a_time_series(info.record_type());

  TimeSeriesData ts;
  KEL_TRY(read_ts_record(file, info, ts.values, ts));
  ts.pathname = std::string(pathname);
  return std::optional<TimeSeriesData>(std::move(ts));
}

Result<std::optional<TimeSeriesData>> read_ts(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_record(file, pathname));
  if (!info) return std::optional<TimeSeriesData>();
  return decode_ts(file, *info, pathname);
}

}  // namespace kel
