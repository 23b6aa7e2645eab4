// RecordImage: a record as its writer lays it out, before the store places
// it in a file. Record encoders (records/) build one; the store protocol
// (ops/record_store.h) writes it at end_of_data as: the RecordInfo (30 words +
// pathname words), the body parts one after another (each zero-padded to
// whole words), and the end marker.
//
// The store fills info words 0-4, 6, 11, 25 and the pathname words; the
// image gives words 13-24 and 26-27 through `areas`, with addresses as word
// offsets from the body start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kel/result.h"

namespace kel {

// An area of the record body: `offset` in words from the first body word
// (the word after the info block), `length` in int32 units. An absent area
// (offset < 0) is stored as address 0 and length 0.
struct AreaRef {
  int64_t offset = -1;
  int64_t length = 0;
};

struct InfoAreas {
  AreaRef internal_header;  // words 13, 14
  AreaRef header2;          // words 15, 16
  AreaRef header3;          // words 17, 18
  AreaRef values1;          // words 19, 20
  AreaRef values2;          // words 21, 22
  AreaRef values3;          // words 23, 24
  int64_t number_values = 0;          // word 26
  int64_t logical_number_values = 0;  // word 27
};

class RecordImage {
 public:
  RecordImage() = default;
  RecordImage(RecordImage&&) = default;
  RecordImage& operator=(RecordImage&&) = default;
  RecordImage(const RecordImage&) = delete;  // body views owned buffers
  RecordImage& operator=(const RecordImage&) = delete;

  int32_t record_type = 0;
  // Optional starting values for the info words 0-29. Words that the store
  // or `areas` set are overwritten; all others keep these values. Used when
  // a record of unknown make is carried over word for word.
  std::optional<std::array<int64_t, 30>> base_info;
  InfoAreas areas;
  // Body parts in file order; each is padded with zero bytes to a multiple
  // of 8. A part either views the caller's memory (which must outlive the
  // store) or a buffer the image owns (add_owned).
  std::vector<std::span<const std::byte>> body;

  // Appends a part that views memory the caller keeps alive.
  void add(std::span<const std::byte> part) { body.push_back(part); }
  // Appends a part built by the encoder; the image keeps it (moving the
  // image moves the buffer without moving its bytes).
  void add_owned(std::vector<std::byte> part) {
    owned_.push_back(std::move(part));
    body.push_back(owned_.back());
  }

  // Empties the image for the next record an encoder builds into it. The
  // owned buffers are kept as spares (take_spare), so that an encoder
  // filling the same image record after record allocates nothing once
  // the buffers have grown to size.
  void clear() {
    record_type = 0;
    base_info.reset();
    areas = InfoAreas{};
    body.clear();
    for (auto& buffer : owned_) spare_.push_back(std::move(buffer));
    owned_.clear();
  }
  // A buffer for the next add_owned: a spare one (its capacity kept, its
  // contents arbitrary) or an empty one.
  std::vector<std::byte> take_spare() {
    if (spare_.empty()) return {};
    std::vector<std::byte> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

 private:
  std::vector<std::vector<std::byte>> owned_;
  std::vector<std::vector<std::byte>> spare_;
};

// Readers take an area's length from the low 32 bits of its length word as
// a signed number, so an area of more than 2^31 - 1 units could be written
// but would read back cut or empty. The store refuses such a record before
// writing anything: "Record area too large (N int32 units, limit 2147483647)",
// reporting the first such area in body order. An image carried over word
// for word (base_info set) keeps the length words its source had, which
// readers already accept, and is not judged.
constexpr uint64_t kMaxAreaUnits = 0x7fffffff;
class RecordImage;
Status check_area_sizes(const RecordImage& image);

// ceil(a / b) for non-negative a and positive b, without overflow.
constexpr uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Views a contiguous array of trivially copyable values as bytes.
template <typename T>
std::span<const std::byte> as_bytes_of(std::span<const T> values) {
  return std::as_bytes(values);
}
template <typename T>
std::span<const std::byte> as_bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span<const T>(values.data(), values.size()));
}
inline std::span<const std::byte> as_bytes_of(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

}  // namespace kel
