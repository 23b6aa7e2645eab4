// The native values that the readers return and the writers take, and the
// table of record kinds by type code. Plain structs, fields in a fixed
// order; texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel {

// Record type codes written by this system.
namespace rt {
constexpr int32_t kLocation = 20;
constexpr int32_t kArray = 90;
constexpr int32_t kRegularTs = 105;
constexpr int32_t kIrregularTs = 115;
constexpr int32_t kPairedData = 205;
constexpr int32_t kText = 300;
}  // namespace rt

// What a record of a type code holds, as readers, copying and the squeeze
// understand it. Codes outside every range are kOther (kept word for word
// by the squeeze, never copied).
enum class RecordKind { kOther, kLocation, kArray, kTimeSeries, kPairedData, kText, kGrid };

constexpr RecordKind kind_of(int32_t type) {
  if (type == rt::kLocation) return RecordKind::kLocation;
  if (type >= 90 && type <= 93) return RecordKind::kArray;
  if (type >= 100 && type <= 119) return RecordKind::kTimeSeries;
  if (type >= 200 && type <= 209) return RecordKind::kPairedData;
  if (type == 300 || type == 310) return RecordKind::kText;
  if (type >= 400 && type <= 450) return RecordKind::kGrid;
  return RecordKind::kOther;
}

// Which time series codes (kTimeSeries) are irregular series: 110..119;
// 100..109 are regular.
constexpr bool is_irregular_ts(int32_t type) { return type >= 110 && type <= 119; }

// A time series record (regular or irregular).
struct TimeSeriesData {
  std::string pathname;        // as the caller gave it to the reader
  std::vector<double> values;  // widened to double when stored as singles
  // The internal header text: for records of this system the units, a
  // U+0000 and the data type (the reader separates them).
  std::string units;
  std::string data_type;  // the header3 text; empty for records of this system
  std::optional<std::vector<int32_t>> quality;  // present only when the header says so
  int32_t record_type = 0;
};

// The times area of an irregular series: one signed 32-bit time per value,
// exactly as stored, and the granularity of those times in seconds.
struct IrregularTimes {
  std::vector<int32_t> times;
  int32_t time_granularity_seconds = 0;
};

struct TsSizes {
  int32_t number_values = 0;         // info word 27, low 32 bits
  int32_t quality_element_size = 0;  // internal header unit 11, or 0
};

struct TsInfo {
  std::string units;
  std::string data_type;
};

struct TsDateRange {
  int32_t first_julian = 0;  // bin entry word 6, low half
  int32_t first_sec = 0;     // not stored: always 0
  int32_t last_julian = 0;   // bin entry word 6, high half
  int32_t last_sec = 0;      // not stored: always 0
};

struct PairedData {
  std::string pathname;
  std::vector<double> ordinates;
  std::vector<double> values;  // all curves, flat, as stored
  std::string units_independent;
  std::string units_dependent;
  int32_t n_ordinates = 0;  // from the internal header, not ordinates.size()
  int32_t n_curves = 0;     // from the internal header
  int32_t record_type = 0;
  // The record's curve labels, in curve order; filled by read_pd_labeled
  // only (empty when the record has none).
  std::vector<std::string> curve_labels;
};

struct PairedDataInfo {
  std::string units_independent;
  int32_t n_ordinates = 0;
  int32_t n_curves = 0;
  std::string units_dependent;
};

struct ArrayData {
  std::vector<int32_t> int_values;
  std::vector<float> float_values;
  std::vector<double> double_values;
};

struct LocationData {
  std::string timezone;
  std::string supplemental;
  double x = 0.0;  // kept as double in memory, stored as the nearest single
  double y = 0.0;
  double z = 0.0;
  int32_t coordinate_system = 0;
  int32_t horizontal_datum = 0;
  int32_t vertical_datum = 0;
};

struct GridData {
  std::string data_units;
  std::vector<float> data;
  int32_t grid_type = 0;
  int32_t nx = 0;
  int32_t ny = 0;
  float cell_size = 0.0f;
  int32_t record_type = 0;  // low 32 bits of info word 4
};

// One item of the catalog.
struct CatalogEntry {
  std::string pathname;  // as stored
  int64_t status = 0;    // 1 record or 2 alias
  int32_t record_type = 0;
  int64_t store_time = 0;  // when the entry was written: milliseconds since 1970-01-01 UTC
};

// One item of the catalog as File::catalog_each hands it over: the same
// fields as CatalogEntry, the pathname valid only while the visitor runs.
// `ascii`: every byte of the pathname is below 0x80 (then it is also the
// stored bytes as they are, less trailing NULs).
struct CatalogView {
  std::string_view pathname;
  bool ascii = false;
  int64_t status = 0;
  int32_t record_type = 0;
  int64_t store_time = 0;
  int64_t info_address = 0;  // word address of the record's info block
};

// A record whose reader failed: its catalog pathname and the reader's
// error message.
struct RecordFailure {
  std::string pathname;
  std::string message;
};

using AliasList = std::vector<std::pair<std::string, int64_t>>;  // (alias pathname, info address)

using CrcSnapshot = std::vector<std::pair<std::string, uint32_t>>;

// A snapshot held compactly: pathname i is names[ends[i - 1], ends[i])
// (from 0 for the first), with checksum crcs[i].
struct CrcTable {
  std::string names;
  std::vector<size_t> ends;
  std::vector<uint32_t> crcs;
  bool all_ascii = false;  // true: every byte of `names` is below 0x80

  size_t size() const { return crcs.size(); }
  std::string_view name(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(names).substr(begin, ends[i] - begin);
  }
};

struct Changes {
  std::vector<std::string> changed;
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

}  // namespace kel
