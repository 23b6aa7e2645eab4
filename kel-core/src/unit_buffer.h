// UnitBuffer: a record area being built as int32 units, the layout every
// internal header and location block uses: unit i is bytes 4i..4i+3 of the
// area, little-endian. The buffer is handed to store_record as one body
// part, which pads it with zero bytes to whole words, so an odd unit count
// leaves the last word's high half 0 as the format requires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace kel {

class UnitBuffer {
 public:
  // `units` zero units.
  explicit UnitBuffer(size_t units) : bytes_(units * 4, std::byte{0}) {}

  size_t units() const { return bytes_.size() / 4; }

  void set(size_t unit, uint32_t value) {
    // The hosts we build for are little-endian (io.h), so a copy of the
    // value's memory is its file layout.
    std::memcpy(bytes_.data() + unit * 4, &value, 4);
  }
  void set_signed(size_t unit, int32_t value) { set(unit, static_cast<uint32_t>(value)); }
  void set_float(size_t unit, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    set(unit, bits);
  }
  // Copies `text` from the first byte of `unit` on, cut at the buffer's end:
  // byte k goes to byte k mod 4 of unit + k div 4.
  void set_text(size_t unit, std::string_view text) {
    const size_t at = unit * 4;
    if (at >= bytes_.size()) return;
    const size_t n = text.size() < bytes_.size() - at ? text.size() : bytes_.size() - at;
    if (n > 0) std::memcpy(bytes_.data() + at, text.data(), n);
  }

  std::span<const std::byte> bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// ceil(a / b) for non-negative a and positive b, without overflow.
constexpr uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Readers take an area's length from the low 32 bits of its length word as a
// signed number, so an area of more than 2^31 - 1 units could be written but
// would read back cut or empty. Writers refuse it before writing anything.
constexpr uint64_t kMaxAreaUnits = 0x7fffffff;
inline Status check_area_units(uint64_t units) {
  if (units <= kMaxAreaUnits) return ok_status();
  return CoreError::invalid_input("Record area too large (" + std::to_string(units) + " int32 units, limit " +
                                  std::to_string(kMaxAreaUnits) + ")");
}

}  // namespace kel
