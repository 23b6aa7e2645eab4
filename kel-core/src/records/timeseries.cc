// Regular and irregular time series records.
//
// Invariants: the values go into the image as a view of the caller's
// memory, so they reach the file without another copy. On reading, doubles
// are read straight into the result buffer after the area has been checked
// to lie inside the file, so a damaged length word cannot make us allocate.
// Nothing in the system interprets irregular times or their granularity;
// they are stored and returned exactly as given.
#include "records/timeseries.h"

#include <cstring>
#include <optional>
#include <string>

#include "format/unit_buffer.h"
#include "format/words.h"

namespace kel {

namespace {

// Units of the internal header.
namespace tsu {
constexpr size_t kGranularity = 0;
constexpr size_t kLastIndex = 5;
constexpr size_t kCount = 6;
constexpr size_t kUnit7 = 7;
constexpr size_t kValueSize = 8;
constexpr size_t kQualitySize = 11;
constexpr size_t kSpaces = 17;
constexpr size_t kText = 18;
}  // namespace tsu

constexpr uint32_t kFourSpaces = 0x20202020;

CoreError not_a_time_series(int32_t record_type) {
  return CoreError::invalid_data("Record type " + std::to_string(record_type) + " is not a time series");
}

// The internal header of a series of n values: 18 + ceil((U + T + 2) / 4)
// units, unit 0 left 0 (the irregular encoder sets it). The text is the
// units and the data type, each followed by a zero byte (the buffer's
// zeros). `storage` lends its capacity.
UnitBuffer build_header(uint64_t n, std::string_view units, std::string_view data_type,
                        std::vector<std::byte> storage = {}) {
  const size_t text_bytes = units.size() + data_type.size() + 2;
  UnitBuffer header(std::move(storage), tsu::kText + ceil_div(text_bytes, 4));
  // The counts keep their low 32 bits, as the format's units are 32 bits.
  header.set(tsu::kLastIndex, static_cast<uint32_t>(n - 1));
  header.set(tsu::kCount, static_cast<uint32_t>(n));
  header.set(tsu::kUnit7, 2);
  header.set(tsu::kValueSize, 2);
  header.set(tsu::kSpaces, kFourSpaces);
  header.set_text(tsu::kText, units);
  header.set_text_at_byte(tsu::kText * 4 + units.size() + 1, data_type);
  return header;
}

// Fills `image` (emptied first) as a series record: `header` as its
// internal header, then the values, one double per word, with the value
// counts set.
void series_image_into(RecordImage& image, int32_t record_type, UnitBuffer header, std::span<const double> values) {
  const auto m = static_cast<int64_t>(header.units());
  const auto w = static_cast<int64_t>(ceil_div(header.units(), 2));
  const auto n = static_cast<int64_t>(values.size());
  image.record_type = record_type;
  image.areas.internal_header = {0, m};
  image.areas.values1 = {w, 2 * n};
  image.areas.number_values = n;
  image.areas.logical_number_values = n;
  image.add_owned(std::move(header).take());
  image.add(std::as_bytes(values));
}

RecordImage series_image(int32_t record_type, UnitBuffer header, std::span<const double> values) {
  RecordImage image;
  series_image_into(image, record_type, std::move(header), values);
  return image;
}

// What every reader of a series' values settles first: that the record is
// a time series ("Record type N is not a time series"), its internal header
// ("Missing internal header" when absent) and whether values1 holds
// doubles: always for codes 105 and 115, otherwise when unit 8 is 2 or more.
// Whether values1 holds doubles, from the record type and unit 8 of the
// internal header (when the header has one).
bool values1_doubles(int32_t record_type, std::optional<int32_t> value_size) {
  return record_type == rt::kRegularTs || record_type == rt::kIrregularTs || (value_size && *value_size >= 2);
}

struct SeriesHeader {
  std::vector<int32_t> units;
  bool doubles = false;
};

Result<SeriesHeader> read_series_header(OsFile& os, const RecordInfo& info) {
  const int32_t t = info.record_type();
  if (kind_of(t) != RecordKind::kTimeSeries) return not_a_time_series(t);
  SeriesHeader out;
  KEL_ASSIGN(out.units, read_internal_header(os, info));
  if (out.units.empty()) return CoreError::invalid_data("Missing internal header");
  out.doubles = values1_doubles(
      t, out.units.size() > tsu::kValueSize ? std::optional<int32_t>(out.units[tsu::kValueSize]) : std::nullopt);
  return out;
}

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
  const unsigned char* held = info.in_window(offset, bytes);
  if (held == nullptr) KEL_TRY(os.check_readable(offset, bytes));
  const size_t count = static_cast<size_t>(bytes / 8);  // a trailing 4-byte remainder is ignored
  if (count == 0) return ok_status();
  if (held != nullptr) {
    // Copied in once: a resize would first fill the room with zeros.
    const auto* first = reinterpret_cast<const double*>(held);
    out.insert(out.end(), first, first + count);
    return ok_status();
  }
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

// The units-and-data-type text of the internal header, from unit 17 on.
std::string header_text(const std::vector<int32_t>& header) {
  if (header.size() <= tsu::kText) return std::string();
  return decode_int32_text(std::span<const int32_t>(header).subspan(tsu::kSpaces));
}

}  // namespace

Result<RecordImage> encode_ts(std::span<const double> values, std::string_view units, std::string_view data_type) {
  if (values.empty()) return CoreError::invalid_input("Values array is empty");
  return series_image(rt::kRegularTs, build_header(values.size(), units, data_type), values);
}

Status encode_ts_into(RecordImage& image, std::span<const double> values, std::string_view units,
                      std::string_view data_type) {
  if (values.empty()) return CoreError::invalid_input("Values array is empty");
  image.clear();
  series_image_into(image, rt::kRegularTs, build_header(values.size(), units, data_type, image.take_spare()), values);
  return ok_status();
}

Result<RecordImage> encode_ts_irregular(std::span<const int32_t> times, std::span<const double> values,
                                        int32_t time_granularity_seconds, std::string_view units,
                                        std::string_view data_type) {
  if (values.empty() || times.empty()) return CoreError::invalid_input("Values or times array is empty");
  if (values.size() != times.size()) return CoreError::invalid_input("Times and values must have same length");
  UnitBuffer header = build_header(values.size(), units, data_type);
  header.set_signed(tsu::kGranularity, time_granularity_seconds);
  RecordImage image = series_image(rt::kIrregularTs, std::move(header), values);
  // The times area follows the values; the store pads it to a whole word,
  // which leaves the high half of the last word 0 when n is odd.
  const int64_t values_end = image.areas.values1.offset + static_cast<int64_t>(values.size());
  image.areas.values2 = {values_end, static_cast<int64_t>(times.size())};
  image.add(std::as_bytes(times));
  return image;
}

Status read_ts_record(OsFile& os, const RecordInfo& info, std::vector<double>& values, TimeSeriesData& meta) {
  KEL_ASSIGN(const SeriesHeader header, read_series_header(os, info));
  KEL_TRY(append_values1(os, info, header.doubles, values));
  KEL_ASSIGN(meta.quality, read_quality(os, info, header.units));
  meta.units = header_text(header.units);
  KEL_ASSIGN(meta.data_type, decode_area_text(os, info));
  meta.record_type = info.record_type();
  return ok_status();
}

namespace {

// Fails as read_area of the same words fails; reads nothing when the area
// is absent or lies in the info's window.
Status area_readable(OsFile& os, const RecordInfo& info, int address_word, int length_word) {
  const int64_t address = info.word(address_word);
  const int32_t units = info.low32(length_word);
  if (address < 1 || units < 1) return ok_status();
  const int64_t offset = word_to_byte_offset(address);
  if (offset >= 0 && info.in_window(offset, static_cast<uint64_t>(units) * 4) != nullptr) return ok_status();
  KEL_ASSIGN(Bytes raw, read_area(os, info, address_word, length_word));
  (void)raw;
  return ok_status();
}

}  // namespace

Status append_ts_values(OsFile& os, const RecordInfo& info, std::vector<double>& values) {
  KEL_ASSIGN(const SeriesHeader header, read_series_header(os, info));
  KEL_TRY(append_values1(os, info, header.doubles, values));
  // What read_ts_record reads after the values: the quality flags (when
  // unit 11 says they exist) and the data type.
  if (header.units.size() > tsu::kQualitySize && header.units[tsu::kQualitySize] > 0) {
    KEL_TRY(area_readable(os, info, iw::kValues3Address, iw::kValues3Length));
  }
  return area_readable(os, info, iw::kHeader3Address, iw::kHeader3Length);
}

std::optional<std::span<const double>> held_ts_values(std::span<const int64_t> info, std::span<const int64_t> held,
                                                      int64_t held_offset) {
  using Held = std::optional<std::span<const double>>;
  auto word = [&](int i) { return static_cast<size_t>(i) < info.size() ? info[static_cast<size_t>(i)] : 0; };
  // The `units` int32 units of the area at word `address` inside `held`
  // (RecordInfo::in_window's rule); null when they are not all there.
  const uint64_t held_bytes = held.size() * 8;
  auto in_held = [&](int64_t address, uint64_t units) -> const unsigned char* {
    const int64_t offset = word_to_byte_offset(address);
    if (offset < 0 || held_offset < 0 || offset < held_offset) return nullptr;
    const uint64_t skip = static_cast<uint64_t>(offset - held_offset);
    if (skip > held_bytes || units * 4 > held_bytes - skip) return nullptr;
    return reinterpret_cast<const unsigned char*>(held.data()) + skip;
  };
  // An area is absent when its address is below 1 or its length below 1;
  // a present one must lie in `held`.
  auto present = [&](int address_word, int length_word) { return word(address_word) >= 1 && low32(word(length_word)) >= 1; };

  const int32_t t = low32(word(iw::kRecordType));
  if (kind_of(t) != RecordKind::kTimeSeries) return Held();
  if (!present(iw::kInternalHeaderAddress, iw::kInternalHeaderLength)) return Held();
  const auto header_units = static_cast<uint64_t>(low32(word(iw::kInternalHeaderLength)));
  const unsigned char* header = in_held(word(iw::kInternalHeaderAddress), header_units);
  if (header == nullptr) return Held();
  auto unit = [&](size_t k) { return static_cast<int32_t>(load_le32(header + k * 4)); };
  if (!values1_doubles(t, header_units > tsu::kValueSize ? std::optional<int32_t>(unit(tsu::kValueSize)) : std::nullopt)) {
    return Held();
  }
  std::span<const double> values;
  if (present(iw::kValues1Address, iw::kValues1Length)) {
    const auto units = static_cast<uint64_t>(low32(word(iw::kValues1Length)));
    const unsigned char* first = in_held(word(iw::kValues1Address), units);
    if (first == nullptr) return Held();
    // Areas start on whole words of `held`, so the doubles are aligned; a
    // trailing 4-byte remainder is ignored.
    values = std::span<const double>(reinterpret_cast<const double*>(first), static_cast<size_t>(units / 2));
  }
  if (header_units > tsu::kQualitySize && unit(tsu::kQualitySize) > 0 && present(iw::kValues3Address, iw::kValues3Length) &&
      in_held(word(iw::kValues3Address), static_cast<uint64_t>(low32(word(iw::kValues3Length)))) == nullptr) {
    return Held();
  }
  if (present(iw::kHeader3Address, iw::kHeader3Length) &&
      in_held(word(iw::kHeader3Address), static_cast<uint64_t>(low32(word(iw::kHeader3Length)))) == nullptr) {
    return Held();
  }
  return Held(values);
}

Result<TimeSeriesData> decode_ts(OsFile& os, const RecordInfo& info) {
  TimeSeriesData ts;
  KEL_TRY(read_ts_record(os, info, ts.values, ts));
  return ts;
}

Result<IrregularTimes> decode_ts_times(OsFile& os, const RecordInfo& info) {
  if (info.record_type() != rt::kIrregularTs) {
    return CoreError::invalid_data("Record type " + std::to_string(info.record_type()) +
                                   " is not an irregular time series");
  }
  KEL_ASSIGN(std::vector<int32_t> header, read_internal_header(os, info));
  KEL_ASSIGN(Bytes raw, read_area(os, info, iw::kValues2Address, iw::kValues2Length));
  IrregularTimes out;
  if (!header.empty()) out.time_granularity_seconds = header[tsu::kGranularity];
  out.times.resize(raw.size() / 4);
  if (!out.times.empty()) std::memcpy(out.times.data(), raw.data(), out.times.size() * 4);
  return out;
}

Result<TsSizes> decode_ts_sizes(OsFile& os, const RecordInfo& info) {
  if (kind_of(info.record_type()) != RecordKind::kTimeSeries) return TsSizes{};
  KEL_ASSIGN(std::vector<int32_t> header, read_internal_header(os, info));
  TsSizes sizes;
  sizes.number_values = info.low32(iw::kLogicalNumberValues);
  if (header.size() > tsu::kQualitySize) sizes.quality_element_size = header[tsu::kQualitySize];
  return sizes;
}

Result<std::optional<TsInfo>> decode_ts_info(OsFile& os, const RecordInfo& info) {
  if (kind_of(info.record_type()) != RecordKind::kTimeSeries) return std::optional<TsInfo>();
  KEL_ASSIGN(std::vector<int32_t> header, read_internal_header(os, info));
  auto [units, data_type] = split_unit_pair(header_text(header));
  return std::optional<TsInfo>(TsInfo{std::move(units), std::move(data_type)});
}

}  // namespace kel
