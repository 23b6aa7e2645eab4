// Text records. The reader takes the length from values1_length in whole
// int32 units and drops the trailing U+0000 characters, which removes the
// zero bytes that fill the last word (and any U+0000 the text itself ended
// with).
#include "records/text.h"

#include <cstdint>
#include <cstring>

#include "format/unicode.h"
#include "format/words.h"
#include "kel/records.h"

namespace kel {

namespace {
constexpr int64_t kInternalHeaderUnits = 6;
}  // namespace

Result<RecordImage> encode_text(std::string_view text) {
  const uint64_t n = text.size();
  // Unit 0 holds the length's low 32 bits; units 1 to 5 are zero.
  std::vector<std::byte> header(kInternalHeaderUnits * 4, std::byte{0});
  const auto low = static_cast<uint32_t>(n & 0xffffffffu);
  std::memcpy(header.data(), &low, 4);
  RecordImage image;
  image.record_type = rt::kText;
  image.areas.internal_header = {0, kInternalHeaderUnits};
  image.areas.values1 = {kInternalHeaderUnits / 2, static_cast<int64_t>(ceil_div(n, 4))};
  image.areas.number_values = static_cast<int64_t>(n);
  image.areas.logical_number_values = static_cast<int64_t>(n);
  image.add_owned(std::move(header));
  image.add(as_bytes_of(text));
  return image;
}

Result<std::string> decode_text(OsFile& os, const RecordInfo& info) {
  KEL_ASSIGN(Bytes raw, read_area(os, info, iw::kValues1Address, iw::kValues1Length));
  return decode_stored_text(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace kel
