// Array records.
//
// Invariant: each array's area is present exactly when the array is not
// empty, and the areas follow the header word in the order ints, singles,
// doubles; an odd count of 4-byte values leaves the high half of its last
// word 0 (store_record pads every body part to whole words).
#include "records/array.h"

#include <cstring>

#include "format/unit_buffer.h"

namespace kel {

namespace {

constexpr int32_t kKindInts = 91;
constexpr int32_t kKindSingles = 92;
constexpr int32_t kKindDoubles = 93;

int32_t kind_code(const ArrayData& a) {
  if (!a.double_values.empty()) return kKindDoubles;
  if (!a.float_values.empty()) return kKindSingles;
  return kKindInts;
}

// Values of `T` from little-endian bytes; a partial last value is dropped.
template <typename T>
std::vector<T> values_from_bytes(const Bytes& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

}  // namespace

Result<RecordImage> encode_array(const ArrayData& arrays) {
  const auto a = static_cast<int64_t>(arrays.int_values.size());
  const auto b = static_cast<int64_t>(arrays.float_values.size());
  const auto d = static_cast<int64_t>(arrays.double_values.size());
  if (a == 0 && b == 0 && d == 0) return CoreError::invalid_input("All arrays are empty");

  // One word: the kind code in the low half, 0 in the high half. The area
  // length says one unit although the whole word is written.
  UnitBuffer header(2);
  header.set_signed(0, kind_code(arrays));

  const int64_t words_a = (a + 1) / 2;
  const int64_t words_b = (b + 1) / 2;
  RecordImage req;
  req.record_type = rt::kArray;
  req.areas.internal_header = {0, 1};
  req.add_owned(std::move(header).take());
  if (a > 0) {
    req.areas.values1 = {1, a};
    req.add(as_bytes_of(arrays.int_values));
  }
  if (b > 0) {
    req.areas.values2 = {1 + words_a, b};
    req.add(as_bytes_of(arrays.float_values));
  }
  if (d > 0) {
    req.areas.values3 = {1 + words_a + words_b, 2 * d};
    req.add(as_bytes_of(arrays.double_values));
  }
  req.areas.number_values = a + b + d;
  req.areas.logical_number_values = a + b + d;
  return req;
}

Result<ArrayData> decode_array(OsFile& os, const RecordInfo& info) {
  // Each area reads as no bytes when its length or address is below 1.
  KEL_ASSIGN(Bytes ints, read_area(os, info, iw::kValues1Address, iw::kValues1Length));
  KEL_ASSIGN(Bytes singles, read_area(os, info, iw::kValues2Address, iw::kValues2Length));
  KEL_ASSIGN(Bytes doubles, read_area(os, info, iw::kValues3Address, iw::kValues3Length));
  ArrayData out;
  out.int_values = values_from_bytes<int32_t>(ints);
  out.float_values = values_from_bytes<float>(singles);
  out.double_values = values_from_bytes<double>(doubles);
  return out;
}

}  // namespace kel
