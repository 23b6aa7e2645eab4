// Time series queries. They read the RecordInfo, the internal header or the
// bin entry, never a values area.
#include "ts_query.h"

#include "format/bin.h"
#include "format/record.h"
#include "ts_layout.h"

namespace kel {

// Returns (0, 0) without reading the header when the pathname is missing or its type is outside
// 100..119; otherwise a failing header read is the only error.
Result<TsSizes> ts_get_sizes(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_record(file, pathname));
  if (!info || !is_time_series(info->record_type())) return TsSizes{};
  KEL_ASSIGN(std::vector<int32_t> header, read_internal_header(file.os, *info));
  TsSizes sizes;
  // The count is info word 27, which the writers set to n, rather than header unit 6.
  sizes.number_values = info->low32(iw::kLogicalNumberValues);
  // A header of 11 units or fewer gives a quality size of 0.
  if (header.size() > tsu::kQualitySize) sizes.quality_element_size = header[tsu::kQualitySize];
  return sizes;
}

Result<std::optional<TsInfo>> ts_retrieve_info(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_record(file, pathname));
  if (!info || !is_time_series(info->record_type())) return std::optional<TsInfo>();
  KEL_ASSIGN(std::vector<int32_t> header, read_internal_header(file.os, *info));
  std::string text;
  // Decoding starts at unit 17, as read_ts_record does, so both readers see the same text; a
  // header of 18 units or fewer gives empty text.
  if (header.size() > tsu::kText) text = decode_int32_text(std::span<const int32_t>(header).subspan(tsu::kSpaces));
  auto [units, data_type] = split_unit_pair(text);
  return std::optional<TsInfo>(TsInfo{std::move(units), std::move(data_type)});
}

Result<std::optional<TsDateRange>> ts_get_date_time_range(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(file, pathname));
  if (!entry) return std::optional<TsDateRange>();
  // The bin entry holds only days, so both seconds fields are 0.
  return std::optional<TsDateRange>(TsDateRange{entry->first_day, 0, entry->last_day, 0});
}

}  // namespace kel
