// Text records. The reader takes the length from values1_length in whole
// int32 units and drops the trailing U+0000 characters, which removes the
// zero bytes that fill the last word (and any U+0000 the text itself ended
// with).
#include "text.h"

#include <cstdint>

#include "format/bin.h"
#include "format/hash.h"
#include "format/io.h"
#include "format/record.h"
#include "format/unicode.h"
#include "store.h"

namespace kel {

namespace {
constexpr int64_t kInternalHeaderUnits = 6;
constexpr int64_t kInternalHeaderWords = kInternalHeaderUnits / 2;
}  // namespace

Status write_text(NativeFile& file, std::string_view pathname, std::string_view text) {
  KEL_TRY(validate_pathname(pathname));
  const uint64_t n = text.size();
  // Unit 0 holds the length's low 32 bits; units 1 to 5 are zero.
  const int64_t internal_header[kInternalHeaderWords] = {static_cast<int64_t>(n & 0xffffffffu), 0, 0};

  StoreRequest req;
  req.record_type = rt::kText;
  req.areas.internal_header = {0, kInternalHeaderUnits};
  req.areas.values1 = {kInternalHeaderWords, static_cast<int64_t>((n + 3) / 4)};
  req.areas.number_values = static_cast<int64_t>(n);
  req.areas.logical_number_values = static_cast<int64_t>(n);
  req.body = {std::as_bytes(std::span<const int64_t>(internal_header)), as_bytes_of(text)};
  KEL_TRY(store_record(file, pathname, req));
  return ok_status();
}

Result<std::optional<std::string>> decode_text(NativeFile& file, const RecordInfo& info, std::string_view /*pathname*/) {
  KEL_ASSIGN(Bytes raw, read_area(file.os, info, iw::kValues1Address, iw::kValues1Length));
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  text.resize(trim_trailing_nuls(text).size());
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::string>> read_text(NativeFile& file, std::string_view pathname) {
  KEL_ASSIGN(std::optional<RecordInfo> info, find_record(file, pathname));
  if (!info) return std::optional<std::string>();
  return decode_text(file, *info, pathname);
}

}  // namespace kel
