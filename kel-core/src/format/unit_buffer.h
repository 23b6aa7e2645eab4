// UnitBuffer: a record area being built as int32 units, the layout every
// internal header and location block uses: unit i is bytes 4i..4i+3 of the
// area, little-endian. The buffer becomes one body part of a RecordImage;
// the store pads it with zero bytes to whole words, so an odd unit count
// leaves the last word's high half 0 as the format requires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace kel {

class UnitBuffer {
 public:
  // `units` zero units.
  explicit UnitBuffer(size_t units) : bytes_(units * 4, std::byte{0}) {}
  // `units` zero units in `storage`, whose capacity is reused.
  UnitBuffer(std::vector<std::byte> storage, size_t units) : bytes_(std::move(storage)) {
    bytes_.assign(units * 4, std::byte{0});
  }

  size_t units() const { return bytes_.size() / 4; }

  void set(size_t unit, uint32_t value) {
    // The hosts we build for are little-endian (format/words.h), so a copy of the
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
  void set_text(size_t unit, std::string_view text) { set_text_at_byte(unit * 4, text); }
  // The same from byte `at` of the buffer.
  void set_text_at_byte(size_t at, std::string_view text) {
    if (at >= bytes_.size()) return;
    const size_t n = text.size() < bytes_.size() - at ? text.size() : bytes_.size() - at;
    if (n > 0) std::memcpy(bytes_.data() + at, text.data(), n);
  }

  std::span<const std::byte> bytes() const { return bytes_; }
  // The finished area, for RecordImage::add_owned.
  std::vector<std::byte> take() && { return std::move(bytes_); }

 private:
  std::vector<std::byte> bytes_;
};

}  // namespace kel
